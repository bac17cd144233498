// Writes the benchmark workbook (bench/workbook.h) for timing the analysis and the repair.
//
//   gen_workbook OUTPUT [DATA_ROWS_PER_SHEET [damaged|wide]]
//
// `damaged` damages the largest sheet, `wide` writes every sheet's dimension one column too wide
// (see bench/workbook.h).
// The output file must not exist yet. The summary line goes to standard output.
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/workbook.h"

namespace {

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "gen_workbook: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    using ostrevo::bench::BenchDamage;
    const std::string mode = argc == 4 ? argv[3] : "";
    const BenchDamage damage = mode == "damaged" ? BenchDamage::largest_sheet
                               : mode == "wide"  ? BenchDamage::wide_dimensions
                                                 : BenchDamage::none;
    if (argc < 2 || argc > 4 || (argc == 4 && damage == BenchDamage::none)) {
        std::fprintf(stderr, "usage: gen_workbook OUTPUT [DATA_ROWS_PER_SHEET [damaged|wide]]\n");
        return 2;
    }
    const std::string out = argv[1];
    const int data_rows = argc >= 3 ? std::atoi(argv[2]) : 23000;
    if (data_rows < 1 || data_rows > 1000000) die("DATA_ROWS_PER_SHEET must lie between 1 and 1000000");
    const ostrevo::bench::BenchWorkbook book = ostrevo::bench::make_bench_workbook(data_rows, damage);

    int err = 0;
    zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        die(out + ": " + zip_error_strerror(&ze));
    }
    std::tm stamp{};
    stamp.tm_year = 124, stamp.tm_mon = 2, stamp.tm_mday = 1, stamp.tm_hour = 12, stamp.tm_isdst = -1;
    const time_t when = std::mktime(&stamp);
    for (const auto& [name, content] : book.parts) {
        zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
        const zip_int64_t at = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (at < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_mtime(za, static_cast<zip_uint64_t>(at), when, 0) != 0)
            die(name + ": " + zip_strerror(za));
    }
    if (zip_close(za) != 0) die(out + ": " + zip_strerror(za));
    std::printf("%s: %s\n", out.c_str(), book.summary.c_str());
    return 0;
}
