#include "presentation/result_rows.h"

#include <utility>

#include "presentation/presentation.h"

namespace ostrevo {

std::vector<ResultRow> result_rows(const RepairReport& report)
{
    std::vector<ResultRow> rows;
    rows.reserve(report.findings.size() + report.actions.size());
    for (const Finding& f : report.findings) {
        auto [area, assessment] = public_assessment(f);
        rows.push_back({f.severity, f.code, std::move(area), std::move(assessment)});
    }
    // An action's wording is the engine's detail: every action shows as the same correction.
    for (size_t i = 0; i < report.actions.size(); ++i)
        rows.push_back({"NAPRAWIONO", "REPAIR_OK", "Naprawa",
                        "Wykryta nieprawidłowość została bezpiecznie skorygowana."});
    return rows;
}

std::vector<NoteRow> salvage_note_rows(const RepairReport& report)
{
    std::vector<NoteRow> rows;
    for (const auto& [kind, tag] :
         {std::pair{ActionKind::loss, "UTRATA"}, std::pair{ActionKind::unconfirmed, "NIEPOTWIERDZONE"}})
        for (const Action& action : report.actions)
            if (action_kind(action) == kind) rows.push_back({tag, action_text(action)});
    return rows;
}

void ResultTally::add(const RepairReport& report, bool repair)
{
    const int e = report.error_count();
    const int w = report.warning_count();
    errors += e;
    warnings += w;
    with_errors += e > 0;
    with_warnings += w > 0;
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
    with_errors += o.with_errors;
    with_warnings += o.with_warnings;
    sound += o.sound;
    flawed += o.flawed;
    no_copy += o.no_copy;
    return *this;
}

}  // namespace ostrevo
