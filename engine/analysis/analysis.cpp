// The analysis: container checks, well-formedness, relationships, then the checks of the
// document's kind, in a fixed order.
#include "engine/analysis/analysis.h"

#include "engine/analysis/entry_names.h"
#include <filesystem>
#include <map>

#include "engine/analysis/excel_checks.h"
#include "engine/analysis/part_checks.h"
#include "engine/analysis/relationships.h"
#include "engine/analysis/signatures.h"
#include "engine/analysis/word_checks.h"
#include "engine/platform/platform.h"
#include "engine/platform/system_error.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

RepairReport analyze_document(const std::string& source, const LogCallback& log)
{
    return analyze_document(source, log, nullptr);
}

RepairReport analyze_document(const std::string& source, const LogCallback& log, PassListener* listener,
                              const KnownStreams* known)
try {
    RepairReport report;
    report.source = normal_path(source);
    report.kind = _kind_for(report.source);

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
        return report;
    }

    Package pkg(source, collectors_for, listener, known);
    const std::vector<std::string> listed = pkg.entry_names();
    const NameSet names(listed.begin(), listed.end());

    std::map<std::string, size_t> occurrences;
    for (const auto& name : listed) ++occurrences[name];
    for (const auto& [name, count] : occurrences)
        if (count > 1)
            report.findings.push_back(
                {"WARNING", "DUPLICATE_ENTRY", "Zduplikowana część ZIP: " + name, name, true});

    // CRC test over every entry in directory order, each read through its name. An XML part
    // is parsed as it is read, in one streaming pass that gathers what every check needs of
    // it, so each part is inflated and parsed once; its outcome is kept for the well-formedness
    // step, since the outcome of a read does not depend on when it happens.
    std::set<std::string> read_ok;
    for (const auto& name : listed) {
        if (read_ok.count(name)) continue;  // the same last entry again: same outcome
        try {
            pkg.read_through(name);
        } catch (const EntryReadError& e) {
            if (!e.entry_check()) throw;
            report.findings.push_back({"ERROR", "CRC_ERROR", "Błąd CRC w części: " + name, name, true});
            break;
        }
        read_ok.insert(name);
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
    }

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
    _analyze_relationship_references(pkg, names, report);

    if (report.findings.empty())
        report.findings.push_back({"INFO", "NO_PROBLEMS", "Nie wykryto typowych uszkodzeń struktury OOXML."});
    return report;
} catch (const std::bad_alloc&) {
    throw EngineError("Nie można przeanalizować pliku " + source + ": " + OUT_OF_MEMORY_TEXT);
}

}  // namespace ostrevo
