// The analysis: container checks, well-formedness, relationships, then the checks of the
// document's kind, in a fixed order.
#include "engine/analysis/analysis.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "engine/analysis/conformance.h"
#include "engine/analysis/entry_names.h"
#include "engine/analysis/excel_checks.h"
#include "engine/analysis/file_kind.h"
#include "engine/analysis/part_checks.h"
#include "engine/analysis/relationships.h"
#include "engine/analysis/structural_parts.h"
#include "engine/analysis/signatures.h"
#include "engine/analysis/word_checks.h"
#include "engine/platform/platform.h"
#include "engine/platform/system_error.h"
#include "engine/platform/thread_pool.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

std::string damaged_container_message(const std::string& reason, bool point_to_salvage)
{
    std::string message = "Uszkodzony kontener ZIP: " + reason;
    if (point_to_salvage) message += std::string(".") + SALVAGE_ADVICE;
    return message;
}

std::string without_salvage_advice(const std::string& message)
{
    const std::string_view advice = SALVAGE_ADVICE;
    if (!message.ends_with(advice)) return message;
    std::string kept = message.substr(0, message.size() - advice.size());
    if (kept.starts_with("Uszkodzony kontener ZIP: ") && kept.ends_with('.')) kept.pop_back();
    return kept;
}

namespace {

// An entry that is there but cannot be read: encrypted with the ZIP password, compressed by a
// method this program does not know, or holding data that do not inflate.
Finding unreadable_entry_finding(const std::string& entry, const std::string& kind)
{
    if (kind == "EncryptedEntry")
        return {"ERROR", "ENCRYPTED_ENTRY", "Część zaszyfrowana hasłem ZIP: " + entry, entry, true};
    return {"ERROR", "UNREADABLE_ENTRY", "Nie można odczytać części: " + entry + " (" + kind + ")", entry,
            true};
}

// Starts the passes over the package's XML parts on the process's pool, in the order the CRC
// test reads them, when the setting allows more than one thread and the parts other than the
// largest hold enough to share. Every XML part is read by the analysis whatever it finds, so
// reading them early changes nothing but when they are read.
void read_parts_ahead(Package& pkg, const std::vector<std::string>& listed)
{
    if (part_threads().threads == 1) return;
    // The pass over a name reads its last entry.
    std::unordered_map<std::string_view, size_t> last;
    for (size_t i = 0; i < listed.size(); ++i)
        if (_is_xml_part(listed[i])) last[listed[i]] = i;
    std::vector<std::string> parts;
    uint64_t total = 0, largest = 0;
    const std::vector<ZipEntry>& entries = pkg.entries();
    for (size_t i = 0; i < listed.size(); ++i) {
        const auto it = last.find(listed[i]);
        if (it == last.end() || it->second == std::string::npos) continue;
        parts.push_back(listed[i]);
        const uint64_t size = entries[it->second].size;
        it->second = std::string::npos;  // listed once, where the name first stands
        total += size;
        largest = std::max(largest, size);
    }
    const unsigned threads = threads_for_parts(parts.size(), total, largest);
    if (threads < 2) return;
    xml_library_ready();  // before any worker parses
    pkg.read_ahead(parts, shared_pool(), threads);
}

}  // namespace

PartScan analysis_scan(const std::string& name, std::string_view bytes)
{
    return scan_part_bytes(name, bytes, collectors_for);
}

RepairReport analyze_document(const std::string& source, const LogCallback& log)
{
    return analyze_document(source, log, nullptr);
}

RepairReport analyze_document(const std::string& source, const LogCallback& log, PassListener* listener,
                              const KnownStreams* known, const std::string& kind, KnownScans* scans)
try {
    RepairReport report;
    report.source = normal_path(source);
    report.kind = kind.empty() ? _kind_for(report.source) : kind;

    if (report.kind == "UNKNOWN") {
        report.findings.push_back({"ERROR", "UNSUPPORTED", "Nieobsługiwany format pliku."});
        return report;
    }

    std::error_code ec;
    const bool exists = std::filesystem::exists(fs_path(source), ec);
    if (ec) throw EngineError("Nie można sprawdzić pliku " + source + ": " + ec.message());
    if (!exists) {
        report.findings.push_back({"ERROR", "MISSING_FILE", "Plik nie istnieje."});
        return report;
    }

    _log(log, "Analiza: " + file_name_of(report.source));

    // A file that cannot be opened for reading says why, rather than passing for a damaged one.
    if (const int err = cannot_open_for_reading(source)) {
        report.findings.push_back(
            {"ERROR", "SOURCE_UNREADABLE", "Nie można odczytać pliku: " + system_error_text(err) + ".", "", false});
        return report;
    }

    if (!has_end_record(source)) {
        report.findings.push_back(
            {"ERROR", "NOT_OOXML_ZIP",
             "Plik nie jest poprawnym kontenerem OOXML/ZIP. Może być zaszyfrowany albo silnie "
             "uszkodzony."});
        // What the file is instead, from its bytes, goes beside it as information.
        if (std::optional<Finding> verdict = unzipped_file_kind(source, report.kind))
            report.findings.push_back(std::move(*verdict));
        return report;
    }

    // A directory that cannot be read leaves no list of entries, so no later step has anything
    // to look at; the salvage reads the entries without it.
    std::optional<Package> opened;
    try {
        opened.emplace(source, collectors_for, listener, known, scans);
    } catch (const DirectoryError& e) {
        report.findings.push_back(
            {"ERROR", "ZIP_DAMAGED", damaged_container_message(e.what(), true), "", true});
        return report;
    }
    Package& pkg = *opened;
    const std::vector<std::string> listed = pkg.entry_names();
    const NameSet names(listed.begin(), listed.end());
    // A package of another kind of document is named as such alone: the checks of this kind would
    // only list the parts it does not have.
    if (std::optional<Finding> verdict = package_file_kind(source, names, report.kind)) {
        report.findings.push_back(std::move(*verdict));
        return report;
    }

    std::map<std::string, size_t> occurrences;
    for (const auto& name : listed) ++occurrences[name];
    for (const auto& [name, count] : occurrences)
        if (count > 1)
            report.findings.push_back(
                {"WARNING", "DUPLICATE_ENTRY", "Zduplikowana część ZIP: " + name, name, true});

    // CRC test over every entry in directory order, each read through its name. An XML part
    // is parsed as it is read, in one streaming pass that gathers what every check needs of
    // it, so each part is inflated and parsed once; its outcome is kept for the well-formedness
    // step, since the outcome of a read does not depend on when it happens. The test stops at
    // the first failed entry check; an entry encrypted or not to be inflated is named and the
    // test goes on past it.
    read_parts_ahead(pkg, listed);
    std::set<std::string> read;
    for (const auto& name : listed) {
        if (!read.insert(name).second) continue;  // the same last entry again: same outcome
        try {
            pkg.read_through(name);
        } catch (const EntryReadError& e) {
            if (!e.entry_check()) {
                report.findings.push_back(unreadable_entry_finding(name, e.kind()));
                continue;
            }
            report.findings.push_back({"ERROR", "CRC_ERROR", "Błąd CRC w części: " + name, name, true});
            break;
        }
    }

    const std::string main_part = report.kind == "EXCEL" ? "xl/workbook.xml" : "word/document.xml";
    for (const std::string& core :
         {std::string("[Content_Types].xml"), std::string("_rels/.rels"), main_part})
        if (!names.count(core))
            report.findings.push_back({"ERROR", "MISSING_CORE_PART", "Brak kluczowej części: " + core, core});

    for (const auto& name : names) {
        if (!_is_xml_part(name)) continue;
        const PartScan& outcome = pkg.scan(name);
        if (!outcome.ok())
            report.findings.push_back({"ERROR", "BROKEN_XML",
                                       "Uszkodzony XML: " + name + " (" + outcome.failure_kind + ")", name,
                                       true});
        // A package may not carry document type declarations, and office programs refuse a part
        // that has one; its entities can also stand for text the part does not hold.
        if (outcome.document_type)
            report.findings.push_back({"ERROR", "DOCTYPE_IN_PART",
                                       "Część zawiera deklarację typu dokumentu (DTD), której programy "
                                       "biurowe nie przyjmują: " +
                                           name,
                                       name, true});
    }
    check_structural_parts(pkg, names, report);

    // Names that would leave the package's folder, or fold into another part's file, when a
    // program unpacks it. The content types part is reached by its name alone.
    std::set<std::string> reached = relationship_targets(pkg, names);
    reached.insert("[Content_Types].xml");
    const std::set<std::string> unsafe = unsafe_entry_names(listed, reached);
    std::set<std::string> reported;
    for (const std::string& name : listed)
        if (unsafe.count(name) && reported.insert(name).second)
            report.findings.push_back(
                {"WARNING", "UNSAFE_ENTRY_PATH", "Niebezpieczna nazwa wpisu ZIP: " + name, name, true});
    _analyze_relationships(pkg, names, report);
    _analyze_signatures(names, report);

    if (report.kind == "EXCEL") {
        run_excel_checks(pkg, names, report);
    } else {
        _analyze_word(pkg, names, report);
        _scan_word_extended(pkg, names, report);
    }
    _check_conformance(pkg, names, report.kind, main_part, report);
    _analyze_relationship_references(pkg, names, report);

    if (report.findings.empty())
        report.findings.push_back({"INFO", "NO_PROBLEMS", "Nie wykryto typowych uszkodzeń struktury OOXML."});
    pkg.hand_scans_to_listener();
    return report;
} catch (const std::bad_alloc&) {
    throw EngineError("Nie można przeanalizować pliku " + source + ": " + OUT_OF_MEMORY_TEXT);
}

}  // namespace ostrevo
