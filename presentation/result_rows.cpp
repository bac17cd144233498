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

// How the rows of one kind of action read: label, code, area and the stock sentence that names
// the part; the rows of a salvage say the action's own text instead where `salvage_says_text`.
struct KindRow
{
    const char* severity;
    const char* code;
    const char* area;
    const char* sentence;  // null: the correction's fixed assessment
    bool salvage_says_text;
};

KindRow kind_row(ActionKind kind)
{
    switch (kind) {
        case ActionKind::correction:
            return {"NAPRAWIONO", "REPAIR_OK", "Naprawa", nullptr, false};
        case ActionKind::loss:
            return {"UTRATA", "REPAIR_LOSS", "Utrata danych", "Części danych dokumentu nie udało się zachować",
                    true};
        case ActionKind::unconfirmed:
            return {"NIEPOTWIERDZONE", "REPAIR_UNCONFIRMED", "Dane niepotwierdzone",
                    "Część zachowano, ale poprawności jej danych nie da się potwierdzić", true};
        case ActionKind::left_out:
            return {"POMINIĘTO", "REPAIR_LEFT_OUT", "Bezpieczeństwo",
                    "Ze względów bezpieczeństwa pominięto wpis o niebezpiecznej nazwie", false};
    }
    return {"NAPRAWIONO", "REPAIR_OK", "Naprawa", nullptr, false};
}

// The row of an action, chosen by its kind; the type matters only for the wording of the one
// loss that every repair can meet, a part that could not be read.
ResultRow action_row(const Action& action, bool salvage)
{
    const ActionKind kind = action_kind(action);
    const KindRow look = kind_row(kind);
    ResultRow row{look.severity, look.code, look.area, "Wykryta nieprawidłowość została bezpiecznie skorygowana.",
                  action_text(action), kind};
    if (!look.sentence) return row;
    if (salvage && look.salvage_says_text) {
        row.assessment = row.detail;
    } else {
        const bool unreadable = action.type == ActionType::unreadable_part_skipped;
        row.assessment = naming_part(
            unreadable ? "Część dokumentu nie mogła zostać odczytana i została pominięta" : look.sentence, action.part);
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
