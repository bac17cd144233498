// Writes the hostile workbooks at full size into a folder, for measuring the time and memory
// that the analysis and the repair take on them (the tests use small versions):
//   make_hostile OUT [LOCAL_FILE_URL] [NET_URL]
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/hostile_packages.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo::test;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT [LOCAL_FILE_URL] [NET_URL]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const std::string file_url = argc > 2 ? argv[2] : "file:///etc/passwd";
    const std::string net_url = argc > 3 ? argv[3] : "http://127.0.0.1:9/x.dtd";
    std::filesystem::create_directories(out);
    const struct
    {
        const char* name;
        std::string sheet;
        bool stored;
    } files[] = {
        {"nested-entities.xlsx", nested_entities_sheet(9), false},
        {"external-entities.xlsx", external_entities_sheet(file_url, net_url), false},
        {"parameter-entity.xlsx", parameter_entity_sheet(file_url), false},
        {"deep-nesting-300k.xlsx", deep_nesting_sheet(300000), false},
        {"huge-text-300MB.xlsx", huge_text_sheet(300u << 20), false},
        {"million-attributes.xlsx", many_attributes_sheet(1000000), false},
    };
    for (const auto& f : files) {
        write_file(out / f.name, workbook_with_sheet(f.sheet, f.stored));
        std::printf("%s: sheet of %zu bytes\n", f.name, f.sheet.size());
    }
    return 0;
}
