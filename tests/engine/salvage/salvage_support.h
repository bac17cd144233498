// What the salvage's tests share: damaging packages built in code at exact places, running
// the salvage on them, and reading back the values and texts the copy holds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/report.h"
#include "engine/salvage/salvage.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/part_map.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace ostrevo::test {

// One step over the package in memory, as the salvage runs them.
using Step = std::function<void(PartMap&, RepairReport&, const LogCallback&)>;

// What a step gave: its actions, its log lines and every part's bytes after it.
struct StepResult
{
    std::vector<std::string> actions;
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> parts;
    bool operator==(const StepResult&) const = default;
};

// Runs `step` over `map` and keeps what it gave; `before_reading` sees the map before the parts
// still in a source are read for the outcome.
inline StepResult run_keeping(const Step& step, PartMap& map, const std::function<void()>& before_reading = {})
{
    StepResult out;
    RepairReport report;
    step(map, report, [&](const std::string& line) { out.log.push_back(line); });
    out.actions = report.repaired_actions;
    if (before_reading) before_reading();
    for (const std::string& n : map.names()) out.parts.emplace_back(n, map.get(n));
    return out;
}

using Parts = std::vector<std::pair<std::string, std::string>>;

inline const std::string NS_S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const std::string NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const std::string NS_W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline const std::string NS_PR = "http://schemas.openxmlformats.org/package/2006/relationships";
inline const std::string XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The declaration a part the salvage writes again starts with.
inline const std::string OUT_HEAD = "<?xml version='1.0' encoding='UTF-8'?>\n";
inline const std::string REBUILT_LIST = "Odbudowano spis zawartości archiwum z nagłówków lokalnych wpisów";

inline std::string part_of(const Parts& parts, const std::string& name)
{
    for (const auto& [n, d] : parts)
        if (n == name) return d;
    return "";
}

inline bool has_part(const Parts& parts, const std::string& name)
{
    for (const auto& p : parts)
        if (p.first == name) return true;
    return false;
}

inline std::vector<std::string> names_of(const Parts& parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts) out.push_back(p.first);
    return out;
}

// Position of the local header of the `k`-th entry (0-based) and of its data, which the
// builder writes without extra fields.
inline size_t local_header_at(const std::string& zip, size_t k)
{
    size_t at = zip.find(std::string("PK\x03\x04", 4));
    while (k-- > 0 && at != std::string::npos) at = zip.find(std::string("PK\x03\x04", 4), at + 1);
    return at;
}
inline size_t data_of(const std::string& zip, size_t k, const std::string& name)
{
    return local_header_at(zip, k) + 30 + name.size();
}
inline size_t directory_at(const std::string& zip) { return zip.find(std::string("PK\x01\x02", 4)); }

// A worksheet part holding `rows` inside its sheet data, and `after` behind it.
inline std::string sheet_xml(const std::string& rows, const std::string& after = "")
{
    return XML_HEAD + "<worksheet xmlns=\"" + NS_S + "\" xmlns:r=\"" + NS_R + "\"><sheetData>" + rows +
           "</sheetData>" + after + "</worksheet>";
}

// The sound workbook with `sheet` as its worksheet, moved to the end of the package so that
// cutting the file cuts it.
inline Parts workbook_with_sheet_last(const std::string& sheet)
{
    Parts parts = sound_workbook_parts();
    drop_part(parts, "xl/worksheets/sheet1.xml");
    parts.emplace_back("xl/worksheets/sheet1.xml", sheet);
    return parts;
}

// Runs the salvage on `bytes` written as `file`; the report goes to `out`, the copy's
// entries are returned (none when no copy was written).
inline Parts salvage_bytes(const TempDir& dir, const std::string& file, const std::string& bytes,
                           RepairReport& out)
{
    const std::filesystem::path source = dir / file;
    write_file(source, bytes);
    out = salvage(source.string());
    Parts copy;
    if (out.output_path.empty()) return copy;
    ZipArchive zip(out.output_path);
    for (size_t i = 0; i < zip.entries().size(); ++i) copy.emplace_back(zip.entries()[i].name, zip.read(i));
    return copy;
}

// The cells of a worksheet as "ref=value": the text of its value, or of an inline string;
// "ref" alone for a cell without either. A part that does not parse gives "unparsable".
inline std::vector<std::string> cell_values(const std::string& sheet)
{
    std::vector<std::string> out;
    try {
        ParsedXml parsed = _safe_xml(sheet);
        for_each_descendant_element(parsed.root, [&](xmlNode* node) {
            if (!is_element(node, NS_MAIN_XLSX, "c")) return;
            std::string cell = attr(node, "r").value_or("?");
            for (xmlNode* k = node->children; k; k = k->next) {
                if (is_element(k, NS_MAIN_XLSX, "v") || is_element(k, NS_MAIN_XLSX, "is")) {
                    xmlChar* text = xmlNodeGetContent(k);
                    cell += std::string("=") + (text ? reinterpret_cast<const char*>(text) : "");
                    xmlFree(text);
                }
            }
            out.push_back(cell);
        });
    } catch (const XmlParseError&) {
        out.push_back("unparsable");
    }
    return out;
}

// The texts of a Word part's paragraphs, each its runs' texts joined.
inline std::vector<std::string> paragraph_texts(const std::string& part)
{
    std::vector<std::string> out;
    try {
        ParsedXml parsed = _safe_xml(part);
        for_each_descendant_element(parsed.root, [&](xmlNode* node) {
            if (!is_element(node, NS_MAIN_WORD, "p")) return;
            std::string text;
            for_each_descendant_element(node, [&](xmlNode* t) {
                if (!is_element(t, NS_MAIN_WORD, "t")) return;
                xmlChar* s = xmlNodeGetContent(t);
                text += s ? reinterpret_cast<const char*>(s) : "";
                xmlFree(s);
            });
            out.push_back(text);
        });
    } catch (const XmlParseError&) {
        out.push_back("unparsable");
    }
    return out;
}

// The first `n` items of `all`.
inline std::vector<std::string> first(const std::vector<std::string>& all, size_t n)
{
    return std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(std::min(n, all.size())));
}

}  // namespace ostrevo::test
