/*
 * Keeps a report's action lists in step, counts its findings by severity, and holds the text rules
 * that sort documents and package parts by name. The kind of a document comes from its file name
 * alone, split at the last dot and lower-cased before the lookup in the suffix sets.
 */
#include "engine/report.h"

#include <algorithm>

namespace ostrevo {

namespace {

int count_severity(const std::vector<Finding>& findings, std::string_view severity)
{
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [&](const Finding& f) { return f.severity == severity; }));
}

}  // namespace

int RepairReport::error_count() const { return count_severity(findings, "ERROR"); }
int RepairReport::warning_count() const { return count_severity(findings, "WARNING"); }
int RepairReport::copy_error_count() const { return count_severity(copy_findings, "ERROR"); }
int RepairReport::copy_warning_count() const { return count_severity(copy_findings, "WARNING"); }

void add_action(RepairReport& report, Action action)
{
    // The text is taken first, as the next line moves the action away.
    report.repaired_actions.push_back(action_text(action));
    report.actions.push_back(std::move(action));
}

void add_actions(RepairReport& report, std::vector<Action> actions)
{
    for (Action& a : actions) add_action(report, std::move(a));
}

void _log(const LogCallback& cb, const std::string& msg)
{
    // Calling an empty std::function throws, so a missing callback just drops the message.
    if (cb) cb(msg);
}

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    // Works on bytes without the locale, so the bytes of multi-byte UTF-8 characters stay as they
    // are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

StemSuffix split_stem_suffix(const std::string& file_name)
{
    const auto dot = file_name.find_last_of('.');
    // "a.tar.gz" gives "a.tar" and ".gz", while ".xlsx" and "book." are all stem.
    if (dot == std::string::npos || dot == 0 || dot + 1 == file_name.size()) return {file_name, ""};
    return {file_name.substr(0, dot), file_name.substr(dot)};
}

std::string _kind_for(const std::string& path)
{
    // The folders are cut off first, so that a dot in a folder's name is not taken for the suffix.
    const std::string suffix = ascii_lower(split_stem_suffix(file_name_of(path)).suffix);
    if (OFFICE_EXCEL.count(suffix)) return "EXCEL";
    if (OFFICE_WORD.count(suffix)) return "WORD";
    return "UNKNOWN";
}

bool _is_xml_part(std::string_view name)
{
    const std::string lower = ascii_lower(name);
    auto ends = [&](std::string_view tail) {
        // The length test comes first because the unsigned subtraction would wrap for a name
        // shorter than the tail.
        return lower.size() >= tail.size() &&
               lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends(".xml") || ends(".rels");
}

bool is_numbered_part(std::string_view name, std::string_view prefix, std::string_view suffix)
{
    // Leaves room for at least one digit and keeps prefix and suffix from overlapping: "sheet.xml"
    // with "sheet" and ".xml" has 9 characters, not more than 5 + 4, and fails.
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

size_t count_names(const NameSet& names, std::string_view prefix, std::string_view suffix)
{
    size_t n = 0;
    // The names are sorted, so those with the prefix stand together from its lower bound on.
    for (auto it = names.lower_bound(std::string(prefix)); it != names.end() && it->starts_with(prefix); ++it)
        if (it->ends_with(suffix)) ++n;
    return n;
}

}  // namespace ostrevo
