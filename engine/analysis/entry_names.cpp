/*
 * Picks the ZIP entry names that could land outside the package's folder, or on another entry's
 * file, when unpacked. unsafe_entry_names() first takes out what escapes_package() rejects, then
 * groups the rest by lower-case form and lets the `reached` names decide which spellings of a
 * clash stay.
 */
#include "engine/analysis/entry_names.h"

#include <map>

#include "engine/report.h"

namespace ostrevo {

bool escapes_package(std::string_view name)
{
    if (name.empty() || name.front() == '/') return true;
    // OR with 0x20 folds an ASCII capital, so "C:x" is caught like "c:x".
    if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z'))
        return true;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || u < 0x20 || u == 0x7f) return true;
    }
    // A folder entry ends in "/": its last, empty segment is no segment.
    std::string_view rest = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    size_t start = 0;
    // The "<=" lets an empty last segment be seen: "a//" is cut to "a/", whose second segment
    // starts at 2, its size.
    while (start <= rest.size()) {
        const size_t slash = rest.find('/', start);
        const std::string_view segment =
            rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return false;
}

std::set<std::string> unsafe_entry_names(const std::vector<std::string>& listed,
                                         const std::set<std::string>& reached)
{
    std::set<std::string> out;
    // Distinct names by their letter-case-free form, in directory order of first occurrence.
    std::map<std::string, std::vector<std::string>> by_folded;
    std::set<std::string> seen;
    for (const std::string& name : listed) {
        if (escapes_package(name)) {
            out.insert(name);
            continue;
        }
        // An exact duplicate joins its group once, so it never clashes with itself.
        if (seen.insert(name).second) by_folded[ascii_lower(name)].push_back(name);
    }
    for (const auto& [folded, group] : by_folded) {
        if (group.size() < 2) continue;
        bool any_reached = false;
        for (const std::string& name : group) any_reached = any_reached || reached.count(name) != 0;
        for (size_t i = 0; i < group.size(); ++i) {
            // For "A.xml" then "a.xml": the reached spellings stay, even both; with neither
            // reached, the first listed stays.
            const bool keep = any_reached ? reached.count(group[i]) != 0 : i == 0;
            if (!keep) out.insert(group[i]);
        }
    }
    return out;
}

}  // namespace ostrevo
