// How the salvage runs its rules over parts: over a part still in the source without reading it
// whole, over its bytes, or over the bytes of its tree where a pass cannot read them.
#include "engine/salvage/quiet_passes.h"

#include <algorithm>
#include <exception>
#include <string>

#include "engine/repair/part_bytes.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/report.h"
#include "engine/salvage/sheet_cells.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_rewrite.h"

namespace ostrevo {

bool in_source(const PartMap& parts, const std::string& name)
{
    return parts.contains(name) && parts.source_of(name) && !parts.holds_bytes(name);
}

bool proven_in_source(const PartMap& parts, const std::string& name,
                      const std::function<bool(XmlByteSource&)>& quiet)
{
    if (!in_source(parts, name)) return false;
    try {
        PartBytes bytes(parts, name);
        return quiet(bytes);
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<CorrectedPart> correct_part(PartMap& parts, const std::string& name, const PartRule& rule,
                                          const std::function<bool(const std::string&)>& worth)
{
    std::optional<PartCorrections> found;
    if (in_source(parts, name)) {
        try {
            PartBytes bytes(parts, name);
            found = rule(bytes);
        } catch (const std::exception&) {
            found.reset();
        }
        if (found && found->actions.empty()) return std::nullopt;
    }
    const std::string& bytes = parts.get(name);
    if (worth && !worth(bytes)) return std::nullopt;
    if (!found) {
        XmlMemorySource source(bytes);
        found = rule(source);
    }
    if (found) {
        if (found->actions.empty()) return std::nullopt;
        try {
            XmlMemorySource source(bytes);
            return CorrectedPart{apply_plan(source, found->plan, bytes.size()), std::move(found->actions)};
        } catch (const std::exception&) {
            found.reset();
        }
    }
    // A document type, an encoding that does not keep ASCII, or references the rewriter cannot
    // write exactly: the tree reads the part and writes bytes that a pass reads as it would.
    std::optional<ParsedXml> tree;
    try {
        tree = _safe_xml(bytes);
    } catch (const XmlParseError&) {
        return std::nullopt;
    }
    const std::string recovered = serialize_part(*tree);
    XmlMemorySource source(recovered);
    found = rule(source);
    if (!found || found->actions.empty()) return std::nullopt;
    XmlMemorySource again(recovered);
    return CorrectedPart{apply_plan(again, found->plan, recovered.size()), std::move(found->actions)};
}

SheetPass sheet_pass(const std::string& part, XmlByteSource& source)
{
    SheetCheck check(part, false);
    SheetPlanner planner(part);
    XmlFanOut both({&check, &planner}, true);
    SheetPass out;
    out.passed = passes_whole(source, both);
    if (!out.passed) return out;
    out.quiet = !both.failed(0) && !check.corrections().changes();
    if (!both.failed(1)) out.plans = SheetPlans{planner.sheet_plan(), planner.count_plan()};
    return out;
}

std::optional<bool> known_quiet(const QuietSheets* known, const PartMap& parts, const std::string& name)
{
    if (!known) return std::nullopt;
    const auto it = known->find(name);
    if (it == known->end() || it->second.first != parts.revision(name)) return std::nullopt;
    return it->second.second;
}

bool NoteReferences::names(std::string_view local) const
{
    return std::any_of(elements.begin(), elements.end(), [&](const char* e) { return local == e; });
}

}  // namespace ostrevo
