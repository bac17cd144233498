// Writes the seed corpus of the fuzz targets into a folder: OUT/package, OUT/parts, OUT/rewrite
// and OUT/zip, from the packages and parts the tests build in code, the regression inputs
// included.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/part_targets.h"
#include "tests/support/package_corpus.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace ostrevo::test;

namespace {

// Part labels may hold slashes; a seed's file name may not.
std::string file_name_for(std::string label)
{
    for (char& c : label)
        if (c == '/') c = '_';
    return label;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    for (const char* sub : {"package", "parts", "rewrite", "zip"}) fs::create_directories(out / sub);

    size_t count = 0;
    for (const CorpusPackage& p : package_corpus()) {
        write_file(out / "zip" / p.label, p.bytes);
        const char kind = p.suffix == ".docx" ? 1 : 0;
        write_file(out / "package" / p.label, std::string(1, kind) + p.bytes);
        write_file(out / "package" / (p.label + "-salvage"),
                   std::string(1, static_cast<char>(kind | 2)) + p.bytes);
        count += 3;
    }
    for (const CorpusPart& p : part_corpus()) {
        write_file(out / "parts" / file_name_for(p.label),
                   std::string(1, ostrevo::fuzz::part_selector(p.name)) + p.content);
        // fuzz_rewrite reads a worksheet (0), the styles part (1) or a table part (2); every
        // other part stands for a worksheet there.
        const char rewrite = p.name == "xl/styles.xml" ? 1 : p.name.rfind("xl/tables/", 0) == 0 ? 2 : 0;
        write_file(out / "rewrite" / file_name_for(p.label), std::string(1, rewrite) + p.content);
        count += 2;
    }
    std::printf("%zu seeds written to %s\n", count, out.c_str());
    return 0;
}
