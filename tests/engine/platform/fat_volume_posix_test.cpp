// A repair of a document on a real FAT volume, which keeps no permission bits: an image made by
// mkfs.vfat, mounted through the kernel where it has FAT, otherwise through fusefat. Runs only
// as root with those tools at hand, and says why it is skipped otherwise.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;
namespace fs = std::filesystem;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A 16 MiB FAT image in `dir`, mounted on `dir/fat` for the life of the object.
class FatVolume
{
  public:
    explicit FatVolume(const fs::path& dir) : image_(dir / "fat.img"), at_(dir / "fat")
    {
        if (::geteuid() != 0) {
            why_not_ = "not root";
            return;
        }
        fs::create_directory(at_);
        if (!run("truncate -s 16M '" + image_.string() + "'") ||
            !run("mkfs.vfat '" + image_.string() + "'")) {
            why_not_ = "mkfs.vfat is not installed";
            return;
        }
        mounted_ = run("mount -o loop '" + image_.string() + "' '" + at_.string() + "'") ||
                   run("fusefat -o rw+ '" + image_.string() + "' '" + at_.string() + "'");
        if (!mounted_) why_not_ = "neither the kernel nor fusefat mounts FAT here";
    }
    ~FatVolume()
    {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    const fs::path& path() const { return at_; }

  private:
    fs::path image_;
    fs::path at_;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace

TEST(FatVolume, RepairWritesTheBackupAndTheCopy)
{
    TempDir dir;
    FatVolume fat(dir.path());
    if (!fat.mounted()) GTEST_SKIP() << fat.why_not();

    auto parts = sound_workbook_parts();
    put_part(parts, "docProps/app.xml", "<Properties><Broken></Properties>");
    const fs::path source = fat.path() / "Raport.xlsx";
    write_file(source, build_zip(parts));
    std::vector<std::string> log;
    const RepairReport report = OfficeRepairEngine().repair(
        source.string(), "", [&](const std::string& line) { log.push_back(line); });

    EXPECT_TRUE(report.success);
    ASSERT_EQ(report.backup_path, (fat.path() / "Raport_BACKUP.xlsx").string());
    EXPECT_EQ(read_file(report.backup_path), read_file(source));
    EXPECT_EQ(report.output_path, (fat.path() / "Raport_NAPRAWIONY.xlsx").string());
    EXPECT_EQ(ZipArchive(report.output_path).read("xl/worksheets/sheet1.xml"),
              ZipArchive(source.string()).read("xl/worksheets/sheet1.xml"));
    // What the volume did not keep of the backup is said of the backup, once.
    for (const std::string& line : log) {
        if (line.rfind("Nie zachowano ", 0) != 0) continue;
        EXPECT_NE(line.find(" pliku Raport_BACKUP.xlsx: system plików ich nie obsługuje (system: "),
                  std::string::npos)
            << line;
    }
    EXPECT_LE(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.rfind("Nie zachowano ", 0) == 0; }),
              1);
    EXPECT_EQ(listing(fat.path()),
              (std::set<std::string>{"Raport.xlsx", "Raport_BACKUP.xlsx", "Raport_NAPRAWIONY.xlsx"}));
}
