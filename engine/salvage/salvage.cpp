#include "engine/salvage/salvage.h"

#include <libxml/parser.h>

#include <optional>
#include <set>
#include <string>

#include "engine/analysis/analysis.h"
#include "engine/analysis/entry_names.h"
#include "engine/analysis/relationships.h"
#include "engine/repair/count_repair.h"
#include "engine/repair/relationship_pruning.h"
#include "engine/repair/repair_files.h"
#include "engine/repair/worksheet_repairs.h"
#include "engine/salvage/scaffolding.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/zip_reader.h"
#include "engine/zip/zip_scan.h"
#include "engine/zip/zip_writer.h"

namespace ostrevo {

namespace {

// The analysis of the source. A package the analysis cannot open or read through (a damaged
// directory, an entry that cannot be inflated) still gets a report, with that failure as its
// finding, since reading it is the salvage's job.
RepairReport analyze_source(const std::string& source, const LogCallback& log)
{
    try {
        return analyze_document(source, log);
    } catch (const EntryReadError& e) {
        RepairReport report;
        report.source = normal_path(source);
        report.kind = _kind_for(report.source);
        report.findings.push_back(
            {"ERROR", "ZIP_DAMAGED", std::string("Uszkodzony kontener ZIP: ") + e.what(), e.entry(), true});
        return report;
    } catch (const EngineError& e) {
        RepairReport report;
        report.source = normal_path(source);
        report.kind = _kind_for(report.source);
        if (report.kind == "UNKNOWN") throw;
        report.findings.push_back(
            {"ERROR", "ZIP_DAMAGED", std::string("Uszkodzony kontener ZIP: ") + e.what(), "", true});
        return report;
    }
}

bool parses(const std::string& data)
{
    try {
        _safe_xml(data);
        return true;
    } catch (const XmlParseError&) {
        return false;
    }
}

void skip_entry(const std::string& name, const std::string& kind, RepairReport& report,
                const LogCallback& log)
{
    _log(log, "Pominięto nieczytelną część: " + name + " (" + kind + ")");
    report.repaired_actions.push_back("Pominięto nieczytelną część: " + name);
}

void ignore_xml_error(void*, xmlErrorPtr) {}

// How much of the output of a damaged deflate stream to trust. A damaged bit garbles the
// output from its block on; that garbage breaks the markup or the stream itself sooner or
// later, and may pass for one more block first. So the markup is fed block by block to a
// parser that builds nothing, and the output is kept up to the end of the block two before
// the first one in which the markup or the stream failed. A stream whose whole output is
// well-formed tells nothing about where the damage lies, and keeps nothing.
size_t sound_prefix(const std::string& data, const std::vector<uint64_t>& block_ends, bool broke_off)
{
    std::vector<uint64_t> ends = block_ends;
    if (ends.empty() || ends.back() < data.size()) ends.push_back(data.size());
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.serror = ignore_xml_error;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (!ctxt) return 0;
    // libxml2's own limits stay in place here: they stop entities that expand without end,
    // and markup that exceeds them only makes the kept prefix shorter.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    std::optional<size_t> failed;
    uint64_t from = 0;
    for (size_t i = 0; i < ends.size() && !failed; ++i) {
        for (uint64_t at = from; at < ends[i];) {
            const int n = static_cast<int>(std::min<uint64_t>(ends[i] - at, 1 << 26));
            if (xmlParseChunk(ctxt, data.data() + at, n, 0) != 0 || !ctxt->wellFormed) {
                failed = i;
                break;
            }
            at += static_cast<uint64_t>(n);
        }
        from = ends[i];
    }
    // Without a start-document handler the parser still makes a document to hold the entities
    // that a DTD declares; the context does not free it.
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
    // The stream's own failure lies in its last, unfinished block.
    if (!failed && broke_off) failed = ends.size() - 1;
    if (!failed || *failed < 2) return 0;
    return static_cast<size_t>(ends[*failed - 2]);
}

// Cuts a prefix of markup back to where its last piece is whole: a tag cut in the middle, or
// a cut entity or character reference, would come out of the recovery as text that the part
// never held. Text cut in the middle stays: it is the start of the part's own text.
void trim_partial_markup(std::string& data)
{
    const size_t open = data.rfind('<');
    const size_t close = data.rfind('>');
    if (open != std::string::npos && (close == std::string::npos || open > close)) {
        data.resize(open);
        return;
    }
    const size_t amp = data.rfind('&');
    if (amp != std::string::npos && (close == std::string::npos || amp > close) &&
        data.find(';', amp) == std::string::npos)
        data.resize(amp);
}

// A name with control characters comes from a damaged header: no part is named so, and the
// writer cannot store it.
bool damaged_name(const std::string& name)
{
    if (name.empty()) return true;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string printable(const std::string& name)
{
    std::string out = name;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Leaves out the entries whose names would leave the package or fold into another part's file
// when a program unpacks the copy, each with an action. The parts reached by name are the
// content types and the targets of the relationship parts that parse.
void leave_out_unsafe_entries(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    const std::vector<std::string> names = parts.names();
    std::set<std::string> reached = {"[Content_Types].xml"};
    for (const std::string& name : names) {
        if (!is_relationship_part(name)) continue;
        try {
            const ParsedXml parsed = _safe_xml(parts.get(name));
            const std::set<std::string> targets = _relationship_targets(name, parsed.root);
            reached.insert(targets.begin(), targets.end());
        } catch (const XmlParseError&) {
        }
    }
    const std::set<std::string> unsafe = unsafe_entry_names(names, reached);
    for (const std::string& name : names) {
        if (!unsafe.count(name)) continue;
        parts.remove(name);
        leave_out_unsafe_entry(name, report, log);
    }
}

// The package in memory from what the scan recovered. A name keeps the place of its first
// entry and the content of its last usable one. `source_names` receives every name seen.
PartMap take_entries(ZipScan& scan, std::set<std::string>& source_names, RepairReport& report,
                     const LogCallback& log)
{
    if (!scan.directory_sound) {
        _log(log, "Odbudowano spis wpisów ZIP z nagłówków lokalnych");
        report.repaired_actions.push_back("Odbudowano spis zawartości archiwum z nagłówków lokalnych wpisów");
    }
    PartMap parts;
    // A later entry of a name replaces an earlier one, which the report names.
    auto keep = [&](const std::string& name, std::string data) {
        if (parts.contains(name)) note_replaced_duplicate(name, report);
        parts.set(name, std::move(data));
    };
    for (ScannedEntry& e : scan.entries) {
        if (damaged_name(e.name)) {
            _log(log, "Pominięto część o uszkodzonej nazwie: " + printable(e.name));
            report.repaired_actions.push_back("Pominięto część o uszkodzonej nazwie: " + printable(e.name));
            continue;
        }
        source_names.insert(e.name);
        switch (e.state) {
            case ScannedEntry::State::intact:
                keep(e.name, std::move(e.data));
                break;
            case ScannedEntry::State::bad_crc:
                // Markup that a sound writer produced parses; XML that no longer does was
                // changed after the checksum was taken, so its text cannot be trusted.
                if (!e.data_verified && _is_xml_part(e.name) && !parses(e.data)) {
                    skip_entry(e.name, "BadCRC", report, log);
                    break;
                }
                // Only the other header's checksum, where it matches, confirms the data; the
                // recorded sizes alone do not rule out a damaged byte.
                _log(log, "Zachowano część z błędną sumą CRC: " + e.name);
                report.repaired_actions.push_back(
                    e.data_verified
                        ? "Zachowano część z błędną sumą kontrolną: " + e.name
                        : "Zachowano część z błędną sumą kontrolną, bez potwierdzenia danych: " + e.name);
                keep(e.name, std::move(e.data));
                break;
            case ScannedEntry::State::truncated: {
                if (e.data.empty()) {
                    skip_entry(e.name, "Truncated", report, log);
                    break;
                }
                if (_is_xml_part(e.name)) trim_partial_markup(e.data);
                std::string kept = std::to_string(e.data.size());
                if (e.size_known && e.declared_size > e.data.size())
                    kept += " z " + std::to_string(e.declared_size);
                _log(log, "Zachowano początek uciętej części: " + e.name);
                report.repaired_actions.push_back("Zachowano początek uciętej części: " + e.name + " (" +
                                                  kept + " bajtów)");
                keep(e.name, std::move(e.data));
                break;
            }
            case ScannedEntry::State::damaged: {
                e.data.resize(sound_prefix(e.data, e.block_ends, e.broke_off));
                trim_partial_markup(e.data);
                if (e.data.empty()) {
                    skip_entry(e.name, e.broke_off ? "DataError" : "BadCRC", report, log);
                    break;
                }
                _log(log, "Zachowano początek uszkodzonej części: " + e.name);
                report.repaired_actions.push_back("Zachowano początek uszkodzonej części: " + e.name + " (" +
                                                  std::to_string(e.data.size()) + " bajtów)");
                keep(e.name, std::move(e.data));
                break;
            }
            case ScannedEntry::State::unreadable:
                skip_entry(e.name, e.fault, report, log);
                break;
        }
    }
    for (const std::string& name : scan.lost_names) {
        source_names.insert(name);
        if (!parts.contains(name)) skip_entry(name, "BadZipFile", report, log);
    }
    if (scan.stray_bytes) {
        const std::string n = std::to_string(scan.stray_bytes);
        _log(log, "Pominięto " + n + " bajtów spoza wpisów ZIP");
        report.repaired_actions.push_back("Pominięto " + n +
                                          " bajtów, których nie dało się przypisać do żadnej części");
    }
    return parts;
}

bool declares_doctype(const std::string& data)
{
    const size_t head = std::min<size_t>(data.size(), 1 << 16);
    return std::string_view(data.data(), head).find("<!DOCTYPE") != std::string_view::npos;
}

// Every XML part comes out parsing strictly and without a document type declaration: one
// that parses keeps its bytes unless it declares a document type, which goes with its
// entities expanded into their text; one that does not parse goes to the recovery; one that
// cannot be recovered leaves the package.
void salvage_xml_parts(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    for (const std::string& name : parts.names()) {
        if (!_is_xml_part(name)) continue;
        const std::string& data = parts.get(name);
        try {
            ParsedXml parsed = _safe_xml(data);
            if (!parsed.doc->intSubset && !parsed.doc->extSubset) continue;
            std::string written = serialize_part(parsed);
            parts.set(name, std::move(written));
            report.repaired_actions.push_back("Usunięto deklarację typu dokumentu: " + name);
            _log(log, "Usunięto DOCTYPE z XML: " + name);
            continue;
        } catch (const XmlParseError&) {
        }
        const bool doctype = declares_doctype(data);
        try {
            std::string recovered = _recover_xml(data);
            _safe_xml(recovered);
            parts.set(name, std::move(recovered));
            report.repaired_actions.push_back("Odzyskano strukturę XML: " + name);
            if (doctype) report.repaired_actions.push_back("Usunięto deklarację typu dokumentu: " + name);
            _log(log, "Naprawiono XML: " + name);
        } catch (const XmlParseError&) {
            parts.remove(name);
            report.repaired_actions.push_back("Usunięto część z nieodzyskiwalnym XML: " + name);
            _log(log, "Usunięto nieodzyskiwalny XML: " + name);
        }
    }
}

}  // namespace

RepairReport salvage(const std::string& source, const std::string& output, const LogCallback& log)
{
    RepairReport report = analyze_source(source, log);
    if (report.kind == "UNKNOWN" || has_finding(report, "MISSING_FILE")) return report;
    if (has_finding(report, "SOURCE_UNREADABLE")) {
        _log(log, UNREADABLE_SOURCE_LOG);
        return report;
    }

    ZipScan scan = scan_zip(source);
    if (scan.entries.empty() && scan.lost_names.empty()) {
        _log(log, "Nie można automatycznie naprawić: plik nie jest prawidłowym OOXML ZIP.");
        return report;
    }

    std::string out = back_up_and_name_output(source, output, report, log);
    try {
        std::set<std::string> source_names;
        PartMap parts = take_entries(scan, source_names, report, log);
        scan = ZipScan();
        salvage_xml_parts(parts, report, log);
        leave_out_unsafe_entries(parts, report, log);
        adopt_case_shifted_parts(parts, report, log);
        rebuild_scaffolding(parts, report.kind, source_names, report, log);
        if (report.kind == "EXCEL") {
            repair_excel_parts(parts, report, log, nullptr);
            _repair_count_attributes(parts, report, log);
        }
        _repair_relationships(parts, report, log);
        drop_references_to_missing_parts(parts, report.kind, report, log);
        settle_content_types(parts, report.kind, ascii_lower(split_stem_suffix(file_name_of(source)).suffix),
                             report, log);

        if (!core_parts_present(parts, report)) {
            drop_backup_without_copy(report, log);
            return report;
        }

        out = write_copy(parts, out, source, output, report);
        parts = PartMap();

        const RepairReport check = analyze_document(out);
        report.output_path = normal_path(out);
        report.success = copy_verified(out, check);
        if (!report.success)
            _log(log, "Plik odbudowano, ale nadal ma krytyczne problemy.");
        else if (check.error_count() == 0)
            _log(log, "Zapisano ocalony plik: " + file_name_of(out) + "; analiza kopii nie wykryła błędów.");
        else
            _log(log, "Zapisano ocalony plik: " + file_name_of(out) +
                          "; analiza kopii wykryła błędy: " + std::to_string(check.error_count()) + ".");
    } catch (...) {
        record_current_repair_failure(report, log);
    }
    drop_backup_without_copy(report, log);
    return report;
}

}  // namespace ostrevo
