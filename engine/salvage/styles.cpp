// The minimal styles part the salvage puts in place of one that was in the source and is gone:
// for a workbook with as many cell formats as its worksheets name.
#include <algorithm>
#include <cstring>

#include "engine/salvage/scaffolding_internal.h"

namespace ostrevo::scaffolding_detail {

namespace {

constexpr long long kMaxCellFormats = 64000;

// The largest cell format index the worksheets use, found by a plain text search for the
// style attributes of cells, rows and columns.
long long largest_style_index(const PartMap& parts)
{
    long long best = 0;
    for (const auto& [name, data] : parts.items()) {
        if (!is_numbered_part(name, "xl/worksheets/sheet", ".xml")) continue;
        for (const char* key : {" s=\"", " style=\""}) {
            const size_t key_len = std::strlen(key);
            for (size_t at = data.find(key); at != std::string::npos; at = data.find(key, at + key_len)) {
                long long v = 0;
                size_t i = at + key_len;
                while (i < data.size() && data[i] >= '0' && data[i] <= '9' && v < kMaxCellFormats)
                    v = v * 10 + (data[i++] - '0');
                best = std::max(best, std::min(v, kMaxCellFormats - 1));
            }
        }
    }
    return best;
}

std::string minimal_excel_styles(long long largest_index)
{
    std::string xfs;
    for (long long i = 0; i <= largest_index; ++i)
        xfs += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    return std::string(DECL) + "<styleSheet xmlns=\"" + NS_MAIN_XLSX +
           "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"" +
           std::to_string(largest_index + 1) + "\">" + xfs +
           "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
           "builtinId=\"0\"/></cellStyles>"
           "</styleSheet>";
}

std::string minimal_word_styles()
{
    return std::string(DECL) + "<w:styles xmlns:w=\"" + NS_MAIN_WORD + "\"/>";
}

}  // namespace

void replace_lost_styles(PartMap& parts, const std::string& kind, const std::set<std::string>& source_names,
                         RepairReport& report, const LogCallback& log)
{
    const std::string styles = kind == "EXCEL" ? "xl/styles.xml" : "word/styles.xml";
    if (parts.contains(styles) || !source_names.count(styles)) return;
    parts.set(styles,
              kind == "EXCEL" ? minimal_excel_styles(largest_style_index(parts)) : minimal_word_styles());
    log_and_act(report, log, "Zastąpiono nieczytelne style minimalnymi: " + styles,
                "Zastąpiono style minimalnymi: " + styles);
}

}  // namespace ostrevo::scaffolding_detail
