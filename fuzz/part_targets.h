// The parts fuzz_parts can stand an input for, picked by the input's first byte.
#pragma once

#include <cstddef>
#include <string>

namespace ostrevo::fuzz {

struct PartTarget
{
    const char* name;
    bool word;  // placed in a Word document rather than a workbook
};

inline constexpr PartTarget PART_TARGETS[] = {
    {"xl/worksheets/sheet1.xml", false},   {"xl/styles.xml", false},
    {"xl/tables/table1.xml", false},       {"xl/workbook.xml", false},
    {"xl/_rels/workbook.xml.rels", false}, {"xl/worksheets/_rels/sheet1.xml.rels", false},
    {"[Content_Types].xml", false},        {"_rels/.rels", false},
    {"word/document.xml", true},           {"word/_rels/document.xml.rels", true},
};
inline constexpr size_t PART_TARGET_COUNT = sizeof PART_TARGETS / sizeof PART_TARGETS[0];

// The first byte that makes fuzz_parts read the bytes as `name`; 0 (a worksheet) for others.
inline char part_selector(const std::string& name)
{
    for (size_t i = 0; i < PART_TARGET_COUNT; ++i)
        if (name == PART_TARGETS[i].name) return static_cast<char>(i);
    return 0;
}

}  // namespace ostrevo::fuzz
