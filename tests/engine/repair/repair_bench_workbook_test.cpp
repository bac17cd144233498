// The repair of the benchmark workbook, small, entry by entry: the sound one comes back with
// every part as it was, and the one whose largest sheet is damaged gets exactly that sheet
// rewritten, with the corrections it has always received, and every other part kept.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "bench/workbook.h"
#include "engine/repair_engine.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using ostrevo::OfficeRepairEngine;
using ostrevo::RepairReport;
using ostrevo::ZipArchive;
using ostrevo::bench::make_bench_workbook;
using ostrevo::test::build_zip;
using ostrevo::test::TempDir;
using ostrevo::test::write_file;

namespace {

// CRC-32 from zlib, started at 0. The length is narrowed to uInt, which is ample for a sheet of
// about 119 KB.
uint32_t crc_of(const std::string& s)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace

TEST(RepairBenchWorkbook, OnlyTheDamagedSheetIsRewritten)
{
    const std::string sheet = "xl/worksheets/sheet2.xml";
    struct Case
    {
        bool damaged;
        // Compared in order, so these also fix the sequence in which the corrections are made.
        std::vector<std::string> actions;
        std::vector<std::string> log;
        // The rewritten sheet: its size and CRC-32, as the repair has always written it.
        size_t sheet_size;
        uint32_t sheet_crc;
    };
    // The damaged merges each break a different rule: A1048577 lies below the last row, 1048576;
    // XFE lies right of the last column, XFD; and C5 is a single cell, which leaves nothing to
    // merge. The sound workbook's size and CRC of 0 are never compared.
    const Case cases[] = {
        {false,
         {},
         {"Analiza: Zestawienie.xlsx", "Kopia zapasowa: Zestawienie_BACKUP.xlsx",
          "Zapisano naprawiony plik: Zestawienie_NAPRAWIONY.xlsx"},
         0,
         0},
        {true,
         {sheet + ": AutoFilter A1:XFD1048576 -> A1:M302",
          sheet + ": usunięto błędne scalanie A1048577:B1048578.",
          sheet + ": usunięto błędne scalanie XFE1:XFF2.", sheet + ": usunięto błędne scalanie C5.",
          sheet + ": dimension -> A1:M302", sheet + ": skorygowano dataValidations.count -> 3"},
         {"Analiza: Zestawienie.xlsx", "Kopia zapasowa: Zestawienie_BACKUP.xlsx",
          "Naprawiono strukturę arkusza: " + sheet, "Naprawiono liczniki kolekcji: " + sheet,
          "Zapisano naprawiony plik: Zestawienie_NAPRAWIONY.xlsx"},
         118948,
         0xf13850d3u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damaged ? "damaged" : "sound");
        const auto book = make_bench_workbook(300, c.damaged);
        // The expected actions and log are built from this sheet name, so the generator must have
        // damaged that very sheet.
        if (c.damaged) {
            EXPECT_EQ(book.damaged_sheet, sheet) << "the largest sheet of 300 rows";
        }
        TempDir dir;
        const std::string path = (dir / "Zestawienie.xlsx").string();
        // The backup and the copy are written beside this file, inside the temporary folder.
        write_file(path, build_zip(book.parts));

        std::vector<std::string> log;
        const RepairReport report =
            OfficeRepairEngine().repair(path, "", [&log](const std::string& line) { log.push_back(line); });
        EXPECT_TRUE(report.success);
        EXPECT_EQ(report.repaired_actions, c.actions);
        EXPECT_EQ(log, c.log);

        ZipArchive out(report.output_path);
        // Fatal, because the loop below indexes the entries of the copy with positions taken from
        // the original parts.
        ASSERT_EQ(out.entries().size(), book.parts.size());
        for (size_t i = 0; i < book.parts.size(); ++i) {
            const auto& [name, content] = book.parts[i];
            SCOPED_TRACE(name);
            // Entries keep their order in the package, not just their names.
            EXPECT_EQ(out.entries()[i].name, name);
            const std::string written = out.read(i);
            // Size and checksum stand in for the full text of the rewritten sheet; any deliberate
            // change to how the repair writes XML means new values in the table.
            if (c.damaged && name == sheet) {
                EXPECT_EQ(written.size(), c.sheet_size);
                EXPECT_EQ(crc_of(written), c.sheet_crc);
            } else {
                // EXPECT_TRUE on a comparison, as EXPECT_EQ would print both parts in full on a
                // failure.
                EXPECT_TRUE(written == content) << "the part changed";
            }
        }
    }
}
