// What the tests of hostile XML share: a workbook whose sheet is the hostile markup, analysed
// and repaired, and the codes of what the reports found.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/hostile_packages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

// In a namespace of their own: other tests have an `Outcome` and `codes` of their own.
namespace ostrevo::test::hostile {

inline const std::string SHEET1 = "xl/worksheets/sheet1.xml";

// "CODE part" for each finding, in report order.
inline std::vector<std::string> codes(const RepairReport& r)
{
    std::vector<std::string> out;
    for (const auto& f : r.findings) out.push_back(f.code + (f.part.empty() ? "" : " " + f.part));
    return out;
}

inline std::string sheet_of(const std::string& path) { return ZipArchive(path).read(SHEET1); }

struct Outcome
{
    RepairReport analysis;
    RepairReport repair;
};

// The analysis and the repair of a workbook in `dir` whose sheet is `sheet` (stored, or deflated).
inline Outcome analyse_and_repair(const TempDir& dir, const std::string& sheet, bool stored = false)
{
    const std::filesystem::path source = dir / "Raport.xlsx";
    write_file(source, workbook_with_sheet(sheet, stored));
    Outcome run;
    run.analysis = OfficeRepairEngine().analyze(source.string());
    run.repair = OfficeRepairEngine().repair(source.string());
    return run;
}

}  // namespace ostrevo::test::hostile
