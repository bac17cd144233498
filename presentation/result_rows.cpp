#include "presentation/result_rows.h"

#include <utility>

#include "presentation/presentation.h"

namespace ostrevo {

namespace {

// A stock sentence with the part it concerns, or with a full stop where it concerns none.
std::string naming_part(std::string sentence, const std::string& part)
{
    return part.empty() ? sentence + "." : sentence + ": " + part;
}

// The row of an action, chosen by its kind; the type matters only for the wording of the one
// loss that every repair can meet, a part that could not be read.
ResultRow action_row(const Action& action, bool salvage)
{
    ResultRow row{"NAPRAWIONO",        "REPAIR_OK",
                  "Naprawa",           "Wykryta nieprawidłowość została bezpiecznie skorygowana.",
                  action_text(action), action_kind(action)};
    switch (*row.action) {
        case ActionKind::correction:
            break;
        case ActionKind::loss:
            row.severity = "UTRATA";
            row.code = "REPAIR_LOSS";
            row.area = "Utrata danych";
            row.assessment =
                salvage ? row.detail
                        : naming_part(action.type == ActionType::unreadable_part_skipped
                                          ? "Część dokumentu nie mogła zostać odczytana i została pominięta"
                                          : "Części danych dokumentu nie udało się zachować",
                                      action.part);
            break;
        case ActionKind::unconfirmed:
            row.severity = "NIEPOTWIERDZONE";
            row.code = "REPAIR_UNCONFIRMED";
            row.area = "Dane niepotwierdzone";
            row.assessment =
                salvage ? row.detail
                        : naming_part("Część zachowano, ale poprawności jej danych nie da się potwierdzić",
                                      action.part);
            break;
        case ActionKind::left_out:
            row.severity = "POMINIĘTO";
            row.code = "REPAIR_LEFT_OUT";
            row.area = "Bezpieczeństwo";
            row.assessment =
                naming_part("Ze względów bezpieczeństwa pominięto wpis o niebezpiecznej nazwie", action.part);
            break;
    }
    return row;
}

}  // namespace

std::vector<ResultRow> result_rows(const RepairReport& report, bool salvage)
{
    std::vector<ResultRow> rows;
    rows.reserve(report.findings.size() + report.actions.size());
    for (const Finding& f : report.findings) {
        auto [area, assessment] = public_assessment(f);
        rows.push_back({f.severity, f.code, std::move(area), std::move(assessment), f.message, std::nullopt});
    }
    for (const Action& action : report.actions) rows.push_back(action_row(action, salvage));
    return rows;
}

std::vector<std::string> verdict_lines(const RepairReport& report)
{
    std::vector<std::string> lines;
    for (const Finding& f : report.findings)
        if (f.code.starts_with("FILE_") || f.code == "ZIP_DAMAGED" || f.code == "SOURCE_UNREADABLE" ||
            f.code == "REPAIR_EXCEPTION")
            lines.push_back(f.message);
    return lines;
}

void ResultTally::add(const RepairReport& report, bool repair)
{
    const int e = report.error_count();
    const int w = report.warning_count();
    errors += e;
    warnings += w;
    with_errors += e > 0;
    with_warnings += w > 0;
    if (!report.output_path.empty()) {
        copy_errors += report.copy_error_count();
        copy_warnings += report.copy_warning_count();
    }
    if (!report.output_path.empty() && report.success)
        ++sound;
    else if (!report.output_path.empty())
        ++flawed;
    else if (repair)
        ++no_copy;
}

ResultTally& ResultTally::operator+=(const ResultTally& o)
{
    errors += o.errors;
    warnings += o.warnings;
    copy_errors += o.copy_errors;
    copy_warnings += o.copy_warnings;
    with_errors += o.with_errors;
    with_warnings += o.with_warnings;
    sound += o.sound;
    flawed += o.flawed;
    no_copy += o.no_copy;
    return *this;
}

std::string summary_line(const ResultTally& tally)
{
    std::string line = "Podsumowanie: błędy=" + std::to_string(tally.errors) +
                       ", ostrzeżenia=" + std::to_string(tally.warnings);
    if (tally.copies() > 0)
        line += std::string(tally.copies() == 1 ? "; w naprawionej kopii" : "; w naprawionych kopiach") +
                ": błędy=" + std::to_string(tally.copy_errors) +
                ", ostrzeżenia=" + std::to_string(tally.copy_warnings);
    return line + ".";
}

}  // namespace ostrevo
