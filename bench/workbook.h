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
    std::string damaged_sheet;  // the sheet that BenchDamage::largest_sheet edited, empty otherwise
};

// How the workbook departs from a sound one.
enum class BenchDamage {
    none,
    // The largest sheet gets a wrong dimension, a filter over the bounds, three merges past the
    // sheet's limits (with the merge count left as it was) and a wrong validation count, so that
    // the worksheet repair and the count repair must both edit it.
    largest_sheet,
    // Every sheet's dimension is one column wider than its cells, as some generators write it,
    // so that the worksheet repair corrects every sheet and nothing else.
    wide_dimensions,
};

BenchWorkbook make_bench_workbook(int data_rows, BenchDamage damage);

// With `damaged`, BenchDamage::largest_sheet.
BenchWorkbook make_bench_workbook(int data_rows, bool damaged);

}  // namespace ostrevo::bench
