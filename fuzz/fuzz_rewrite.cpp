// Differential target of the repair's passes: the first byte picks what the rest stands for (a
// worksheet, the styles part or a table part); the worksheet repair and then the count repair run
// on it both in a tree and in passes without one. Wherever the passes take the part they must
// give exactly the tree's actions and bytes, and they must take every part the tree parses whose
// bytes a pass can see whole; any difference stops the run as a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/repair/count_repair.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/repair/worksheet_repairs.h"
#include "engine/xml/xml_policy.h"

using namespace ostrevo;

namespace {

const char* const PARTS[] = {"xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/tables/table1.xml"};

[[noreturn]] void differ(const char* what, const std::string& input, const std::string& tree,
                         const std::string& passes)
{
    std::fprintf(stderr, "%s differ\n-- input:\n%s\n-- tree:\n%s\n-- passes:\n%s\n", what, input.c_str(),
                 tree.c_str(), passes.c_str());
    std::abort();
}

std::string joined(const PartEdit& edit)
{
    std::string out;
    for (const Action& a : edit.actions) out += action_text(a) + "\n";
    return out + "--\n" + edit.content.value_or("(unchanged)");
}

// Compares the two ways of one step on `bytes`, given the tree's result, or nullopt when the tree
// does not parse them.
void compare(const char* step, const std::string& bytes, const std::optional<PartEdit>& tree,
             const std::optional<PartEdit>& passes)
{
    if (passes && !tree) differ(step, bytes, "(does not parse)", joined(*passes));
    if (tree && !passes && streamable(bytes)) differ(step, bytes, joined(*tree), "(no pass)");
    if (tree && passes && (tree->actions != passes->actions || tree->content != passes->content))
        differ(step, bytes, joined(*tree), joined(*passes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string part = PARTS[data[0] % 3];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string counted = bytes;
    if (data[0] % 3 == 0) {
        std::optional<PartEdit> tree;
        try {
            tree = sheet_repair_in_tree(part, bytes);
        } catch (const XmlParseError&) {
        }
        compare("worksheet repair", bytes, tree, sheet_repair_in_passes(part, bytes));
        if (tree && tree->content) counted = *tree->content;
    }
    std::optional<PartEdit> tree;
    try {
        tree = count_collections(part, _safe_xml(counted));
    } catch (const XmlParseError&) {
    }
    compare("count repair", counted, tree, count_collections_in_passes(part, counted));
    return 0;
}
