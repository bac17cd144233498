// Target of the repair's rules and the rewriter: the first byte picks what the rest stands for (a
// worksheet, the styles part or a table part). Wherever a pass takes the part, the rewrite with
// an empty plan must write what serialize_part writes for its tree; the worksheet rule's and
// then the count rule's rewrites must parse strictly, and the count rule must find nothing more
// to set in its own result. A part the pass cannot take as it is, but which parses, is read from
// its tree's bytes, which a pass must then take; a part whose bytes a pass could see whole must
// pass exactly when it parses. Any breach stops the run as a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/repair/sheet_rewrite.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_rewrite.h"

using namespace ostrevo;

namespace {

const char* const PARTS[] = {"xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/tables/table1.xml"};

[[noreturn]] void finding(const char* what, const std::string& input, const std::string& detail)
{
    std::fprintf(stderr, "%s\n-- input:\n%s\n-- detail:\n%s\n", what, input.c_str(), detail.c_str());
    std::abort();
}

// The rewrite of `bytes` with `plan`, or nullopt where the rewrite cannot be exact.
std::optional<std::string> rewrite(const std::string& bytes, const EditPlan& plan)
{
    XmlMemorySource source(bytes);
    try {
        return apply_plan(source, plan, bytes.size());
    } catch (const XmlRewriteInexact&) {
        return std::nullopt;
    }
}

void expect_parses(const char* step, const std::string& input, const std::string& out)
{
    try {
        _safe_xml(out);
    } catch (const XmlParseError& e) {
        finding(step, input, std::string("the rewrite does not parse: ") + e.what() + "\n" + out);
    }
}

// The bytes the rules read of `bytes`: the part's own when a pass takes them, else its tree's;
// nullopt when it does not parse.
std::optional<std::string> readable(const std::string& bytes)
{
    XmlMemorySource source(bytes);
    if (plan_counts(source)) {
        const std::optional<std::string> empty = rewrite(bytes, EditPlan{});
        std::string tree;
        try {
            tree = serialize_part(_safe_xml(bytes));
        } catch (const XmlParseError& e) {
            finding("a part the pass takes does not parse", bytes, e.what());
        }
        if (empty && *empty != tree)
            finding("the empty plan's rewrite differs from the tree", bytes, *empty + "\n--\n" + tree);
        return bytes;
    }
    std::optional<std::string> tree = tree_bytes(bytes);
    if (tree && streamable(bytes)) finding("the pass rejects a part the tree parses", bytes, *tree);
    if (tree && !plan_counts_of_tree(*tree)) finding("a pass does not take the tree's bytes", bytes, *tree);
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string part = PARTS[data[0] % 3];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    std::optional<std::string> bytes = readable(input);
    if (!bytes) return 0;
    if (data[0] % 3 == 0) {
        const std::optional<SheetPlans> plans = plan_sheet_of_tree(part, *bytes);
        if (!plans) finding("the worksheet rule fails where the count rule passed", input, *bytes);
        if (plans->sheet.corrects()) {
            const std::optional<std::string> out = rewrite(*bytes, plans->sheet.edits);
            if (!out) return 0;
            expect_parses("worksheet rule", input, *out);
            bytes = out;
        }
    }
    const std::optional<CountPlan> counts = plan_counts_of_tree(*bytes);
    if (!counts) finding("the count rule fails on bytes that parse", input, *bytes);
    if (counts->fixes.empty()) return 0;
    const std::optional<std::string> out = rewrite(*bytes, counts->edits());
    if (!out) return 0;
    expect_parses("count rule", input, *out);
    const std::optional<CountPlan> again = plan_counts_of_tree(*out);
    if (!again || !again->fixes.empty()) finding("the count rule sets counts in its own result", input, *out);
    return 0;
}
