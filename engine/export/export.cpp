/*
 * Runs one export from path to result and words its losses. The kind and the file are checked
 * before the package is opened; then either the workbook or the text exporter fills the result
 * with files and losses. The losses are logged once that exporter has returned, so a partly
 * successful export still gives a result, while a failure without one leaves as an exception.
 */
#include "engine/export/export.h"

#include "engine/export/export_package.h"
#include "engine/export/workbook_export.h"
#include "engine/platform/engine_error.h"
#include "engine/platform/platform.h"

namespace ostrevo {

std::string export_loss_code(ExportLossType type)
{
    // There is no default, so a compiler can warn when a new loss type has no case; the empty
    // string after the switch is left for values outside the enumerators.
    switch (type) {
        case ExportLossType::workbook_lost: return "WORKBOOK_LOST";
        case ExportLossType::styles_lost: return "STYLES_LOST";
        case ExportLossType::shared_strings_lost: return "SHARED_STRINGS_LOST";
        case ExportLossType::part_cut: return "PART_CUT";
        case ExportLossType::part_lost: return "PART_LOST";
        case ExportLossType::nothing_found: return "NOTHING_FOUND";
    }
    return "";
}

std::string export_loss_text(const ExportLoss& loss)
{
    switch (loss.type) {
        case ExportLossType::workbook_lost:
            return "Nie udało się odczytać listy arkuszy (" + loss.part +
                   "): arkusze zapisano w kolejności ich części i nazwano od nazw części.";
        case ExportLossType::styles_lost:
            return "Nie udało się odczytać formatów liczb (" + loss.part +
                   "): daty zapisano jako liczby, tak jak są przechowywane.";
        case ExportLossType::shared_strings_lost:
            return "Nie udało się odczytać wszystkich tekstów komórek (" + loss.part +
                   "): komórki z brakującymi tekstami są puste.";
        case ExportLossType::part_cut:
            return "Część " + loss.part + " jest ucięta lub uszkodzona: zapisano jej dane do miejsca uszkodzenia.";
        case ExportLossType::part_lost:
            return "Nie udało się odczytać części " + loss.part + ": jej danych nie zapisano.";
        case ExportLossType::nothing_found:
            return "W dokumencie nie znaleziono danych do zapisania (brak części " + loss.part + ").";
    }
    return "";
}

ExportResult export_document(const std::string& source, const std::string& output_dir, const LogCallback& log)
{
    ExportResult result;
    result.source = normal_path(source);
    result.kind = _kind_for(result.source);
    if (result.kind == "UNKNOWN")
        throw EngineError("Nieobsługiwany rodzaj pliku: " + file_name_of(result.source));
    FileKind kind;
    // Whatever is not a regular file, a directory for example, stops here, before ExportPackage
    // tries to open it.
    if (file_kind(source, true, kind) != 0 || kind != FileKind::regular)
        throw EngineError("Nie można odczytać pliku: " + result.source);
    ExportPackage package(source);
    // Reports only a fallback made while opening. One that a later pass triggers shows in
    // result.salvaged instead.
    if (package.salvaged()) _log(log, "Odczytano pakiet tak, jak odczytuje go ocalanie");
    const std::string folder = output_dir.empty() ? folder_of(result.source) : output_dir;
    const std::string stem = split_stem_suffix(file_name_of(result.source)).stem;
    // UNKNOWN has already thrown, so every kind other than EXCEL takes the text path.
    if (result.kind == "EXCEL")
        export_workbook(package, folder, stem, result, log);
    else
        export_document_text(package, folder, stem, result, log);
    // Asked after the export, because a failed entry can switch the package to the salvage's
    // reading halfway through.
    result.salvaged = package.salvaged();
    for (const ExportLoss& loss : result.lost) _log(log, export_loss_text(loss));
    return result;
}

}  // namespace ostrevo
