/*
 * Serves a part's findings from the memo that `remember` fills, or reads, parses and computes them
 * when no entry exists.
 */
#include "engine/package.h"

namespace ostrevo {

std::optional<ParsedXml> Package::parse(const std::string& name)
{
    try {
        const std::string data = archive_.read(name);
        return _safe_xml(data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<Finding>> Package::part_findings(const std::string& part, PartCheck check,
                                                           const PartFindingsFn& compute)
{
    auto it = memo_.find({part, check});
    if (it != memo_.end()) return it->second;
    auto parsed = parse(part);
    if (!parsed) return std::nullopt;
    std::vector<Finding> out;
    compute(part, parsed->root, out);
    // Not added to the memo, so asking again for the same part and check parses it again.
    return out;
}

void Package::remember(const std::string& part, PartCheck check, std::vector<Finding> findings)
{
    memo_[{part, check}] = std::move(findings);
}

}  // namespace ostrevo
