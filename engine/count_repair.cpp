// Collection count repair: every `count` of a merge, validation, table-column or cell-format
// collection is made to agree with the members the collection holds.
#include "engine/count_repair.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/excel_checks.h"
#include "engine/part_tree_cache.h"

namespace ostrevo {

namespace {

// Local names of the collections whose `count` is checked, whatever their namespace.
bool is_collection_name(const xmlChar* name)
{
    static const char* const names[] = {"mergeCells", "dataValidations", "tableColumns", "cellXfs",
                                        "cellStyleXfs"};
    if (!name) return false;
    const char* local = reinterpret_cast<const char*>(name);
    // Cheap first test: the walk meets every cell of a sheet, and no cell element starts so.
    if (local[0] != 'm' && local[0] != 'd' && local[0] != 't' && local[0] != 'c') return false;
    if (local[1] == '\0' || local[2] == '\0') return false;
    for (const char* candidate : names)
        if (std::strcmp(local, candidate) == 0) return true;
    return false;
}

// Corrects one collection element; true when its `count` was set.
bool repair_collection(xmlNode* element, const std::string& part, std::vector<std::string>& actions)
{
    if (!is_collection_name(element->name)) return false;
    const auto count = attr(element, "count");
    if (!count) return false;
    const long long actual = child_count(element);
    const auto declared = read_declared_count(*count);
    if (declared && *declared == actual) return false;
    set_attr(element, "count", std::to_string(actual));
    const std::string local = reinterpret_cast<const char*>(element->name);
    actions.push_back(part + (declared ? ": skorygowano " : ": odbudowano ") + local + ".count -> " +
                      std::to_string(actual));
    return true;
}

}  // namespace

CountResult count_collections(const std::string& part, const ParsedXml& parsed)
{
    CountResult result;
    bool changed = repair_collection(parsed.root, part, result.actions);
    for_each_descendant_element(parsed.root, [&](xmlNode* element) {
        if (repair_collection(element, part, result.actions)) changed = true;
    });
    if (changed) result.content = serialize_part(parsed);
    return result;
}

void repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log,
                             PartTreeCache* cache)
{
    // Worksheets, then tables, each in map order, then the styles part.
    std::vector<std::string> targets;
    for (const auto& [name, content] : parts.items())
        if (is_worksheet_part(name)) targets.push_back(name);
    for (const auto& [name, content] : parts.items())
        if (is_table_part(name)) targets.push_back(name);
    if (parts.contains("xl/styles.xml")) targets.push_back("xl/styles.xml");

    for (const std::string& part : targets) {
        std::optional<CountResult> result = cache ? cache->take_counted(part, parts.get(part)) : std::nullopt;
        if (!result) {
            try {
                result = count_collections(part, parse_part(parts, part, cache));
            } catch (const XmlParseError&) {
                continue;  // broken XML was reported by the analysis
            }
        }
        for (auto& action : result->actions) report.repaired_actions.push_back(std::move(action));
        if (!result->content) continue;
        store_part(parts, part, std::move(*result->content), cache);
        _log(log, "Naprawiono liczniki kolekcji: " + part);
    }
}

void _repair_count_attributes(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    repair_count_attributes(parts, report, log, nullptr);
}

}  // namespace ostrevo
