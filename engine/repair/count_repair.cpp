// Collection count repair: every `count` of a merge, validation, table-column or cell-format
// collection is made to agree with the members the collection holds.
#include "engine/repair/count_repair.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/analysis/excel_checks.h"
#include "engine/repair/part_tree_cache.h"

namespace ostrevo {

namespace {

// Local names of the collections whose `count` is checked, whatever their namespace.
bool is_collection_name(std::string_view local)
{
    static const char* const names[] = {"mergeCells", "dataValidations", "tableColumns", "cellXfs",
                                        "cellStyleXfs"};
    // Cheap first test: the walk meets every cell of a sheet, and no cell element starts so.
    if (local.size() < 7) return false;
    if (local[0] != 'm' && local[0] != 'd' && local[0] != 't' && local[0] != 'c') return false;
    for (const char* candidate : names)
        if (local == candidate) return true;
    return false;
}

// Corrects one collection element; true when its `count` was set.
bool repair_collection(xmlNode* element, const std::string& part, std::vector<std::string>& actions)
{
    if (!element->name || !is_collection_name(reinterpret_cast<const char*>(element->name))) return false;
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

void CountScan::start_element(const XmlStartTag& tag)
{
    count_child(tag.depth);
    Open open;
    if (is_collection_name(tag.local)) {
        open.count = tag.attr("count");
        open.collection = open.count.has_value();
    }
    open_.resize(static_cast<size_t>(tag.depth));
    open_.push_back(std::move(open));
}

void CountScan::end_element(int depth)
{
    const Open& open = open_.at(static_cast<size_t>(depth));
    if (open.collection) {
        const auto declared = read_declared_count(*open.count);
        if (!declared || *declared != open.children) mismatch_ = true;
    }
    open_.resize(static_cast<size_t>(depth));
}

void CountScan::count_child(int depth)
{
    if (depth > 0 && static_cast<size_t>(depth) <= open_.size())
        ++open_[static_cast<size_t>(depth) - 1].children;
}

bool streamable(std::string_view bytes)
{
    std::string_view markup = bytes;
    if (markup.substr(0, 3) == "\xEF\xBB\xBF") markup.remove_prefix(3);
    // UTF-16 and UTF-32 put a zero byte beside the first "<"; other encodings start elsewhere.
    if (markup.size() < 2 || markup[0] != '<' || markup[1] == '\0') return false;
    return bytes.find("<!DOCTYPE") == std::string_view::npos;
}

bool stream_pass(std::string_view bytes, XmlStreamHandler& handler)
{
    if (!streamable(bytes)) return false;
    try {
        XmlMemorySource source(bytes);
        _stream_xml(source, handler);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<bool> count_repair_needed(std::string_view bytes)
{
    CountScan scan;
    if (!stream_pass(bytes, scan)) return std::nullopt;
    return scan.rewrites();
}

CountResult count_collections(const std::string& part, const ParsedXml& parsed, size_t size_hint)
{
    CountResult result;
    bool changed = repair_collection(parsed.root, part, result.actions);
    for_each_descendant_element(parsed.root, [&](xmlNode* element) {
        if (repair_collection(element, part, result.actions)) changed = true;
    });
    if (changed) result.content = serialize_part(parsed, size_hint);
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
        if (parts.is_packed(part)) continue;  // packed because no step changes it
        std::optional<CountResult> result = cache ? cache->take_counted(part, parts.get(part)) : std::nullopt;
        if (!result) {
            // Most parts have every count right: a pass without a tree tells, and only a part in
            // which a count will be set, or of which the pass cannot tell, is parsed into one.
            std::optional<bool> needed = cache ? cache->counts_needed(part, parts.get(part)) : std::nullopt;
            if (!needed && !(cache && cache->holds_tree(part, parts.get(part))))
                needed = count_repair_needed(parts.get(part));
            if (needed && !*needed) continue;
            try {
                const ParsedXml parsed = parse_part(parts, part, cache);
                const BytesAside aside(parts, part);
                result = count_collections(part, parsed, aside.size());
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
