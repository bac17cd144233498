// What the repair pipeline's tests share: a repair with its log, the names in a folder, and
// packages as lists of parts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/repair_engine.h"
#include "tests/support/zip_builder.h"

namespace ostrevo::test {

using Parts = std::vector<std::pair<std::string, std::string>>;

struct Outcome
{
    RepairReport report;
    std::vector<std::string> log;
};

inline Outcome repair(const std::filesystem::path& source, const std::string& output = "")
{
    Outcome out;
    out.report = OfficeRepairEngine().repair(source.string(), output,
                                             [&](const std::string& line) { out.log.push_back(line); });
    return out;
}

inline std::string part_of(const Parts& parts, const std::string& name)
{
    for (const auto& [n, d] : parts)
        if (n == name) return d;
    ADD_FAILURE() << "no part " << name;
    return "";
}

inline std::string sound_workbook() { return build_zip(sound_workbook_parts()); }

}  // namespace ostrevo::test
