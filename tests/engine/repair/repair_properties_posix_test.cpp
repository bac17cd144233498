// What must hold for every repair, over a generated set of sound and damaged packages: the
// source and every file that was there before stay as they were, the backup is the source's
// bytes, the written copy holds exactly the repair's parts in their order, and repairing that
// copy again finds nothing more to do, and the repair's own check of its copy finds what an
// analysis of the copy finds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "engine/zip/part_map.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/package_corpus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;
namespace fs = std::filesystem;

namespace {

struct FileState
{
    std::string bytes;
    mode_t mode = 0;
    struct timespec mtime = {};
};

std::map<std::string, FileState> snapshot(const fs::path& dir)
{
    std::map<std::string, FileState> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        out[e.path().filename().string()] = {read_file(e.path()), st.st_mode, st.st_mtim};
    }
    return out;
}

// The package as the repair reads it into memory: every readable entry in directory order, a
// name at the place of its first entry with the content of its last readable one.
PartMap readable_parts(const std::string& path)
{
    PartMap parts;
    ZipArchive zip(path);
    for (size_t i = 0; i < zip.entries().size(); ++i) {
        try {
            parts.set(zip.entries()[i].name, zip.read(i));
        } catch (const EntryReadError&) {
        }
    }
    return parts;
}

bool named_in(const std::vector<std::string>& actions, const std::string& part)
{
    for (const std::string& a : actions)
        if (a.find(part) != std::string::npos) return true;
    return false;
}

// The output's entries are the source's readable parts in map order, less the calculation chain
// when the repair removed it; a part that no action names keeps its bytes. Removing the chain
// also takes its declaration out of the content types.
void expect_output_matches(const std::string& source, const std::string& output, const RepairReport& report)
{
    const PartMap expected = readable_parts(source);
    const bool chain_removed = named_in(report.repaired_actions, "Usunięto calcChain.xml");
    ZipArchive zip(output);
    std::vector<std::string> names;
    for (const auto& [name, content] : expected.items())
        if (!(chain_removed && name == "xl/calcChain.xml")) names.push_back(name);
    ASSERT_EQ(zip.names(), names);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string content = zip.read(i);
        if (named_in(report.repaired_actions, names[i])) continue;
        if (chain_removed && names[i] == "[Content_Types].xml") continue;
        EXPECT_EQ(content, expected.get(names[i]));
    }
}

std::vector<std::string> finding_lines(const std::vector<Finding>& findings)
{
    std::vector<std::string> out;
    for (const Finding& f : findings) out.push_back(f.severity + " " + f.code + " [" + f.part + "] " + f.message);
    return out;
}

}  // namespace

TEST(RepairProperties, HoldForEveryGeneratedPackage)
{
    for (const CorpusPackage& pkg : package_corpus()) {
        SCOPED_TRACE(pkg.label);
        TempDir dir;
        const std::string name = "Raport" + pkg.suffix;
        const fs::path source = dir / name;
        write_file(source, pkg.bytes);
        ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
        const struct timespec times[2] = {{1615000000, 5}, {1615000000, 123456789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
        // Files that were there before: an earlier repaired copy and an unrelated file.
        write_file(dir / ("Raport_NAPRAWIONY" + pkg.suffix), "an earlier copy");
        write_file(dir / "notatki.txt", "notes");
        const auto before = snapshot(dir.path());

        RepairReport report;
        bool escaped = false;
        try {
            report = OfficeRepairEngine().repair(source.string());
        } catch (const EngineError&) {
            escaped = true;
        }

        const auto after = snapshot(dir.path());
        for (const auto& [file, state] : before) {
            SCOPED_TRACE(file);
            ASSERT_TRUE(after.count(file));
            EXPECT_EQ(after.at(file).bytes, state.bytes);
            EXPECT_EQ(after.at(file).mode, state.mode);
            EXPECT_EQ(after.at(file).mtime.tv_sec, state.mtime.tv_sec);
            EXPECT_EQ(after.at(file).mtime.tv_nsec, state.mtime.tv_nsec);
        }
        std::set<std::string> written;
        for (const auto& [file, state] : after)
            if (!before.count(file)) written.insert(file);

        if (escaped) {
            // Only the analysis of the source lets failures through, before anything is written.
            EXPECT_TRUE(written.empty());
            continue;
        }
        std::set<std::string> reported;
        if (!report.backup_path.empty()) {
            reported.insert(fs::path(report.backup_path).filename().string());
            EXPECT_EQ(read_file(report.backup_path), pkg.bytes);
            EXPECT_EQ(after.at("Raport_BACKUP" + pkg.suffix).mode, before.at(name).mode);
        }
        if (report.output_path.empty()) {
            EXPECT_EQ(written, reported);
            continue;
        }
        const std::string copy = fs::path(report.output_path).filename().string();
        EXPECT_EQ(copy, "Raport_NAPRAWIONY_1" + pkg.suffix);
        reported.insert(copy);
        EXPECT_EQ(written, reported);
        expect_output_matches(source.string(), report.output_path, report);

        // The verification, which takes the passes the repair made over the parts it wrote or
        // copied as they were, finds what an analysis of the copy on its own finds.
        EXPECT_EQ(finding_lines(report.copy_findings),
                  finding_lines(OfficeRepairEngine().analyze(report.output_path).findings));

        // The repaired copy is repaired once more: nothing is left to do, and its content
        // comes through unchanged.
        const RepairReport again = OfficeRepairEngine().repair(report.output_path);
        ASSERT_FALSE(again.output_path.empty());
        EXPECT_EQ(again.repaired_actions, std::vector<std::string>{});
        EXPECT_EQ(readable_parts(again.output_path).items(), readable_parts(report.output_path).items());
    }
}

// The salvage's own check of its copy, which takes the source analysis' passes over the parts it
// copied as they were, finds what an analysis of the copy on its own finds.
TEST(RepairProperties, TheSalvagesCheckOfItsCopyIsThatOfAnAnalysis)
{
    for (const CorpusPackage& pkg : package_corpus()) {
        SCOPED_TRACE(pkg.label);
        TempDir dir;
        const fs::path source = dir / ("Raport" + pkg.suffix);
        write_file(source, pkg.bytes);
        RepairReport report;
        try {
            report = OfficeRepairEngine().salvage(source.string());
        } catch (const EngineError&) {
            continue;
        }
        if (report.output_path.empty()) continue;
        EXPECT_EQ(finding_lines(report.copy_findings),
                  finding_lines(OfficeRepairEngine().analyze(report.output_path).findings));
    }
}
