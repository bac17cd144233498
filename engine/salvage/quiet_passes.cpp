// The salvage's passes over parts: whether a part still in the source can stay there unread, and
// the one pass over a worksheet that the steps reading every sheet share.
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
