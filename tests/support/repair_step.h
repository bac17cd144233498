// Runs one repair step on a PartMap built from (name, content) pairs and keeps what it left.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/report.h"
#include "engine/zip/part_map.h"

namespace ostrevo::test {

struct StepOutcome
{
    PartMap parts;
    RepairReport report;
    std::vector<std::string> log;
};

// `step(parts, report, log)` is one of the repair steps.
template <typename Step>
StepOutcome run_step(const std::vector<std::pair<std::string, std::string>>& items, Step&& step)
{
    StepOutcome out;
    for (const auto& [name, content] : items) out.parts.set(name, content);
    step(out.parts, out.report, LogCallback([&out](const std::string& line) { out.log.push_back(line); }));
    return out;
}

// What a step did to a package the test holds: its actions and its log lines.
struct StepTrace
{
    std::vector<std::string> actions;
    std::vector<std::string> log;
};

template <typename Step>
StepTrace trace_step(PartMap& parts, Step&& step)
{
    StepTrace out;
    RepairReport report;
    step(parts, report, LogCallback([&out](const std::string& line) { out.log.push_back(line); }));
    out.actions = report.repaired_actions;
    return out;
}

}  // namespace ostrevo::test
