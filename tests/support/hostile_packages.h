// Workbooks whose sheet holds hostile XML: entity tricks, extreme nesting, a huge text node and
// an element with very many attributes. Sizes are parameters, so that tests build small
// versions and the measuring tool big ones.
#pragma once

#include <string>
#include <vector>

namespace ostrevo::test {

struct HostilePackage
{
    std::string label;
    std::string bytes;  // a workbook (.xlsx)
};

// Entities declared in the document type that refer to each other `levels` deep, ten
// references per level, used in text and in an attribute value.
std::string nested_entities_sheet(int levels);

// An external general entity naming `file_url` and one naming `net_url`, both referenced;
// and a parameter entity naming `file_url`, referenced inside the document type.
std::string external_entities_sheet(const std::string& file_url, const std::string& net_url);
std::string parameter_entity_sheet(const std::string& file_url);

// `levels` nested elements inside the sheet's extension list.
std::string deep_nesting_sheet(size_t levels);

// One cell whose inline text is `bytes` long.
std::string huge_text_sheet(size_t bytes);

// One element with `count` distinct attributes.
std::string many_attributes_sheet(size_t count);

// A sound workbook whose sheet is `sheet` (stored rather than deflated when `stored`).
std::string workbook_with_sheet(const std::string& sheet, bool stored = false);

}  // namespace ostrevo::test
