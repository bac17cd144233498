// The benchmark workbook, built in memory: four sheets of DATA_ROWS data rows each (23000 give
// about 1,012,000 cells), laid out as a spreadsheet program saves them: shared strings with
// exact count and uniqueCount, a styles part with exact collection counts, one dimension per
// sheet matching its cells, a frozen header, sheet filters within the data (with their hidden
// defined names), a table on the second sheet, merges, data validations, conditional formats,
// plain and shared formulas (balanced, without error values), and hyperlinks to the web
// (through the sheet's relationship part) and to other sheets. Every structure the analysis
// examines is present, and none of them is faulty, so the analysis finds nothing and the
// repair changes nothing. The same rows and parts come out on every call.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ostrevo::bench {

struct BenchWorkbook
{
    std::vector<std::pair<std::string, std::string>> parts;  // in the order a program stores them
    std::string summary;        // "4 sheets, N cells, ..." for the benchmark's report
    std::string damaged_sheet;  // the sheet that `damaged` edited, empty otherwise
};

// With `damaged`, the largest sheet gets a wrong dimension, a filter over the bounds, three
// merges past the sheet's limits (with the merge count left as it was) and a wrong validation
// count, so that the worksheet repair and the count repair must both edit it.
BenchWorkbook make_bench_workbook(int data_rows, bool damaged);

}  // namespace ostrevo::bench
