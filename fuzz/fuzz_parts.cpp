// Single XML parts: the first byte picks the part the bytes stand for, the rest is the part.
// Feeds it to the strict parse, the recovery, the mend, the serialisation, the used bounds of a
// sheet and the cell-reference functions, then puts it into a sound package in memory and runs
// the worksheet repairs, the count repair and the relationship pruning on it.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/analysis/cell_refs.h"
#include "engine/analysis/relationships.h"
#include "engine/repair/count_repair.h"
#include "engine/repair/relationship_pruning.h"
#include "engine/repair/worksheet_repairs.h"
#include "engine/xml/xml_mend.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/part_map.h"
#include "fuzz/part_targets.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;

namespace {

void cell_functions(std::string_view text)
{
    const std::string_view head = text.substr(0, 64);
    _valid_excel_ref(head);
    _valid_cell(head);
    const long long n = _col_to_num(head.substr(0, 8));
    if (n >= 0 && n < 1'000'000'000) _num_to_col(n);
    _normalize_rel_target("xl/_rels/workbook.xml.rels", std::string(head));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const fuzz::PartTarget& target = fuzz::PART_TARGETS[data[0] % fuzz::PART_TARGET_COUNT];
    const std::string part(reinterpret_cast<const char*>(data + 1), size - 1);

    cell_functions(part);
    try {
        ParsedXml parsed = _safe_xml(part);
        _sheet_used_bounds(parsed.root);
        serialize_part(parsed);
    } catch (const XmlParseError&) {
    }
    try {
        _safe_xml(_recover_xml(part));
    } catch (const XmlParseError&) {
    }
    // The mend of both repairs gives a part that parses strictly, or nothing.
    if (const std::optional<MendedPart> mended = mend_part(part)) _safe_xml(mended->bytes);

    PartMap parts;
    for (const auto& [name, content] :
         target.word ? test::sound_document_parts() : test::sound_workbook_parts())
        parts.set(name, content);
    parts.set(target.name, part);
    RepairReport report;
    report.kind = target.word ? "WORD" : "EXCEL";
    if (!target.word) {
        repair_excel_parts(parts, report, nullptr, nullptr);
        repair_count_attributes(parts, report, nullptr, nullptr);
    }
    _repair_relationships(parts, report, nullptr);
    return 0;
}
