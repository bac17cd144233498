// The rows both front ends show for a report, and what the reports of a run come to: the window
// puts the rows in its result table, the command line prints them tab-separated.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/report.h"

namespace ostrevo {

// One row of four cells: severity, code, area and assessment; beside them the fact behind the
// row (a finding's message, an action's text), which the window shows in the row's tooltip, and
// for an action's row the action's kind, by which the window marks losses.
struct ResultRow
{
    std::string severity;
    std::string code;
    std::string area;
    std::string assessment;
    std::string detail;
    std::optional<ActionKind> action;  // empty for a finding's row

    bool operator==(const ResultRow&) const = default;
};

// Each finding with its area and assessment, then one row per action chosen by the action's
// kind: a correction "NAPRAWIONO", a loss "UTRATA", data kept unconfirmed "NIEPOTWIERDZONE", an
// entry left out for safety "POMINIĘTO", each with a stock assessment naming the part. The rows
// of a salvage (`salvage`) say the action's own text for a loss and for unconfirmed data: the
// salvage is asked for by name, and these are what its user must know.
std::vector<ResultRow> result_rows(const RepairReport& report, bool salvage = false);

// The messages that state the verdict on a document in plain words, in the order of its
// findings: what the file is (a code starting with "FILE_"), a damaged ZIP directory, a source
// that cannot be read, a repair that failed.
std::vector<std::string> verdict_lines(const RepairReport& report);

// What the reports of a run come to.
struct ResultTally
{
    long long errors = 0;
    long long warnings = 0;
    long long copy_errors = 0;  // of the copies written
    long long copy_warnings = 0;
    size_t with_errors = 0;    // reports with an ERROR finding
    size_t with_warnings = 0;  // reports with a WARNING finding
    size_t sound = 0;          // copies written without critical problems (the report's success)
    size_t flawed = 0;         // copies written that still have critical problems
    size_t no_copy = 0;        // repairs that wrote no copy

    // Counts one report; `repair` tells whether a copy was asked for.
    void add(const RepairReport& report, bool repair);
    ResultTally& operator+=(const ResultTally& other);
    size_t repairs() const { return sound + flawed + no_copy; }
    size_t copies() const { return sound + flawed; }
};

// The closing line of a run: "Podsumowanie: błędy={n}, ostrzeżenia={n}." over the sources, and
// where copies were written, what their analyses found: "...; w naprawionej kopii: błędy={n},
// ostrzeżenia={n}." ("w naprawionych kopiach" for more than one copy).
std::string summary_line(const ResultTally& tally);

}  // namespace ostrevo
