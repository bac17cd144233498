// The rows both front ends show for a report, and what the reports of a run come to: the window
// puts the rows in its result table, the command line prints them tab-separated.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/report.h"

namespace ostrevo {

// One row of four cells: severity, code, area and assessment.
struct ResultRow
{
    std::string severity;
    std::string code;
    std::string area;
    std::string assessment;

    bool operator==(const ResultRow&) const = default;
};

// Each finding with its area and assessment, then one fixed row per action.
std::vector<ResultRow> result_rows(const RepairReport& report);

// A row naming an action the user of a salvage must know of: its tag and the action's text.
struct NoteRow
{
    std::string tag;
    std::string text;

    bool operator==(const NoteRow&) const = default;
};

// The losses ("UTRATA"), then the parts kept with unconfirmed data ("NIEPOTWIERDZONE"), each in
// the order of the actions, chosen by the actions' kinds.
std::vector<NoteRow> salvage_note_rows(const RepairReport& report);

// What the reports of a run come to.
struct ResultTally
{
    long long errors = 0;
    long long warnings = 0;
    size_t with_errors = 0;    // reports with an ERROR finding
    size_t with_warnings = 0;  // reports with a WARNING finding
    size_t sound = 0;          // copies written without critical problems (the report's success)
    size_t flawed = 0;         // copies written that still have critical problems
    size_t no_copy = 0;        // repairs that wrote no copy

    // Counts one report; `repair` tells whether a copy was asked for.
    void add(const RepairReport& report, bool repair);
    ResultTally& operator+=(const ResultTally& other);
    size_t repairs() const { return sound + flawed + no_copy; }
};

}  // namespace ostrevo
