// Running a rule over a part: over a part still in the source without reading it whole, over its
// bytes, or over the bytes of its tree where a pass cannot read them.
#include "engine/repair/part_correction.h"

#include <exception>
#include <string>
#include <utility>

#include "engine/repair/part_bytes.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

bool in_source(const PartMap& parts, const std::string& name)
{
    return parts.contains(name) && parts.source_of(name) && !parts.holds_bytes(name);
}

bool rule_passes(XmlByteSource& source, bool of_tree, XmlStreamHandler& handler)
{
    if (!of_tree) return passes_whole(source, handler);
    try {
        _stream_xml(source, handler);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::optional<CorrectedPart> correct_part(PartMap& parts, const std::string& name, const TreeAwareRule& rule,
                                          const std::function<bool(const std::string&)>& worth)
{
    std::optional<PartCorrections> found;
    if (in_source(parts, name)) {
        try {
            PartBytes bytes(parts, name);
            found = rule(bytes, false);
        } catch (const std::exception&) {
            found.reset();
        }
        if (found && !found->changes()) return std::nullopt;
    }
    const std::string& bytes = parts.get(name);
    if (worth && !worth(bytes)) return std::nullopt;
    if (!found) {
        XmlMemorySource source(bytes);
        found = rule(source, false);
    }
    if (found) {
        if (!found->changes()) return std::nullopt;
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
    found = rule(source, true);
    if (!found || !found->changes()) return std::nullopt;
    XmlMemorySource again(recovered);
    return CorrectedPart{apply_plan(again, found->plan, recovered.size()), std::move(found->actions)};
}

std::optional<CorrectedPart> correct_part(PartMap& parts, const std::string& name, const PartRule& rule,
                                          const std::function<bool(const std::string&)>& worth)
{
    // Such a rule says a part changes by its actions alone.
    const TreeAwareRule aware = [&](XmlByteSource& source, bool) {
        std::optional<PartCorrections> found = rule(source);
        if (found && found->actions.empty()) found->plan = EditPlan();
        return found;
    };
    return correct_part(parts, name, aware, worth);
}

void store_correction(PartMap& parts, const std::string& name, CorrectedPart fixed, RepairReport& report,
                      const LogCallback& log, const std::string& line)
{
    parts.set(name, std::move(fixed.bytes));
    add_actions(report, std::move(fixed.actions));
    _log(log, line);
}

}  // namespace ostrevo
