// Worksheet repairs: the calculation chain goes (the spreadsheet application rebuilds it), and
// every worksheet gets sane filter ranges, panes, merges and dimension.
#include "engine/repair/worksheet_repairs.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/cell_refs.h"
#include "engine/analysis/excel_checks.h"
#include "engine/analysis/sheet_tracker.h"
#include "engine/repair/count_repair.h"
#include "engine/repair/part_bytes.h"
#include "engine/repair/part_tree_cache.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/xml/xml_policy.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

namespace {

const std::string CALC_CHAIN = "xl/calcChain.xml";
const std::string CONTENT_TYPES = "[Content_Types].xml";

// The element children of `parent` that are `local` in the SpreadsheetML namespace, taken
// before any of them is removed.
std::vector<xmlNode*> main_children(xmlNode* parent, const char* local)
{
    std::vector<xmlNode*> out;
    for (xmlNode* child = parent->children; child; child = child->next)
        if (is_element(child, NS_MAIN_XLSX, local)) out.push_back(child);
    return out;
}

xmlNode* first_main_child(xmlNode* parent, const char* local)
{
    for (xmlNode* child = parent->children; child; child = child->next)
        if (is_element(child, NS_MAIN_XLSX, local)) return child;
    return nullptr;
}

bool has_element_child(const xmlNode* parent)
{
    for (const xmlNode* child = parent->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) return true;
    return false;
}

// Drops the content-type declarations of the calculation chain. A part that does not parse,
// or any other failure here, leaves the part as it was.
void drop_calc_chain_declaration(PartMap& parts, PartTreeCache* cache)
{
    if (!parts.contains(CONTENT_TYPES) || parts.get(CONTENT_TYPES).empty()) return;
    try {
        ParsedXml parsed = parse_part(parts, CONTENT_TYPES, cache);
        std::vector<xmlNode*> doomed;
        for (xmlNode* child = parsed.root->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE && attr(child, "PartName") == "/" + CALC_CHAIN)
                doomed.push_back(child);
        if (doomed.empty()) return;
        for (xmlNode* node : doomed) remove_with_following_text(node);
        store_part(parts, CONTENT_TYPES, serialize_part(parsed), cache);
    } catch (const std::exception&) {
    }
}

// Corrects one parsed worksheet; true when at least one correction changed it.
bool repair_sheet(const std::string& part, xmlNode* root, RepairReport& report)
{
    const SheetBounds bounds = _sheet_used_bounds(root);
    bool corrected = false;

    for (xmlNode* filter : main_children(root, "autoFilter")) {
        const auto ref = attr(filter, "ref");
        if (!ref || !suspicious_filter(*ref, bounds)) continue;
        const std::string new_ref = "A1:" + _num_to_col(bounds.cols) + std::to_string(bounds.rows);
        set_attr(filter, "ref", new_ref);
        add_action(report, {ActionType::filter_range_corrected, part, {*ref, new_ref}});
        corrected = true;
    }

    for (xmlNode* views : main_children(root, "sheetViews")) {
        for (xmlNode* view : main_children(views, "sheetView")) {
            for (xmlNode* pane : main_children(view, "pane")) {
                bool bad = true;
                try {
                    bad = bad_pane(pane);
                } catch (const std::exception&) {
                }
                if (!bad) continue;
                remove_with_following_text(pane);
                add_action(report, {ActionType::pane_removed, part, {}});
                corrected = true;
            }
        }
    }

    // The merge count is only written when the sheet is written back anyway; a wrong count on
    // an otherwise sound sheet is left to the count repair, with its own action. Deferring the
    // write also keeps the tree unchanged for that step when nothing here corrects the sheet.
    xmlNode* merges = first_main_child(root, "mergeCells");
    if (merges) {
        std::vector<xmlNode*> children;
        for (xmlNode* child = merges->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE) children.push_back(child);
        for (xmlNode* merge : children) {
            const std::string ref = attr(merge, "ref").value_or("");
            if (ref.find(':') != std::string::npos && _valid_excel_ref(ref)) continue;
            remove_with_following_text(merge);
            add_action(report, {ActionType::merge_removed, part, {ref}});
            corrected = true;
        }
    }

    if (xmlNode* dimension = first_main_child(root, "dimension")) {
        const std::string expected = expected_dimension(bounds);
        const auto ref = attr(dimension, "ref");
        if (!ref || *ref != expected) {
            set_attr(dimension, "ref", expected);
            add_action(report, {ActionType::dimension_corrected, part, {expected}});
            corrected = true;
        }
    }

    // A merge collection without a merge left is damage in its own right to the spreadsheet
    // application, so it goes, with the text that follows it, rather than stay with a count of
    // zero. Otherwise comments and processing instructions among the merges count as members,
    // as they do for the count repair, so that step finds this count right.
    if (corrected && merges) {
        if (!has_element_child(merges))
            remove_with_following_text(merges);
        else
            set_attr(merges, "count", std::to_string(child_count(merges)));
    }
    return corrected;
}

// The worksheet repair of a sheet done in passes: false when a pass cannot take the sheet, and
// the tree has to do it.
bool repair_sheet_in_passes(PartMap& parts, const std::string& part, RepairReport& report,
                            const LogCallback& log, PartTreeCache* cache)
{
    std::optional<SheetPlan> plan;
    if (const PartPlans* known = cache ? cache->plans_of(parts, part) : nullptr; known && known->sheet) {
        plan = known->sheet;
    } else {
        PartBytes bytes(parts, part);
        std::optional<SheetPlans> plans = plan_sheet(part, bytes);
        if (!plans) return false;
        plan = std::move(plans->sheet);
        if (cache) cache->put_plans(part, parts.revision(part), PartPlans{plan, std::move(plans->counts)});
    }
    if (!plan->corrects()) return true;
    std::string content;
    try {
        PartBytes bytes(parts, part);
        content = rewrite_sheet(bytes, *plan, bytes.size());
    } catch (const std::exception&) {
        return false;  // the tree decides
    }
    for (const Action& action : plan->actions) add_action(report, action);
    store_part(parts, part, std::move(content), cache);
    _log(log, "Naprawiono strukturę arkusza: " + part);
    return true;
}

}  // namespace

PartEdit sheet_repair_in_tree(const std::string& part, std::string_view bytes)
{
    const ParsedXml parsed = _safe_xml(bytes);
    RepairReport report;
    PartEdit edit;
    if (repair_sheet(part, parsed.root, report)) edit.content = serialize_part(parsed, bytes.size());
    edit.actions = std::move(report.actions);
    return edit;
}

std::optional<PartEdit> sheet_repair_in_passes(const std::string& part, std::string_view bytes)
{
    XmlMemorySource planned(bytes);
    std::optional<SheetPlans> plans = plan_sheet(part, planned);
    if (!plans) return std::nullopt;
    PartEdit edit;
    edit.actions = plans->sheet.actions;
    if (plans->sheet.corrects()) {
        XmlMemorySource rewritten(bytes);
        edit.content = rewrite_sheet(rewritten, plans->sheet, bytes.size());
    }
    return edit;
}

void repair_excel_parts(PartMap& parts, RepairReport& report, const LogCallback& log, PartTreeCache* cache)
{
    if (parts.remove(CALC_CHAIN)) {
        if (cache) cache->invalidate(CALC_CHAIN);
        add_action(report, {ActionType::calc_chain_removed, CALC_CHAIN, {}});
        _log(log, "Usunięto calcChain.xml.");
    }
    drop_calc_chain_declaration(parts, cache);

    std::vector<std::string> sheets;
    for (const auto& [name, content] : parts.items())
        if (is_worksheet_part(name)) sheets.push_back(name);
    std::sort(sheets.begin(), sheets.end());

    for (const std::string& part : sheets) {
        if (parts.is_packed(part)) continue;  // packed because no step changes it
        // A sheet whose tree is at hand is corrected in the tree; any other that a pass can take
        // is corrected in passes, and only the rest is parsed.
        const bool tree_at_hand =
            cache && parts.holds_bytes(part) && cache->holds_tree(part, parts.get(part));
        if (!tree_at_hand && repair_sheet_in_passes(parts, part, report, log, cache)) continue;
        ParsedXml parsed;
        try {
            parsed = parse_part(parts, part, cache);
        } catch (const XmlParseError&) {
            continue;  // broken XML was reported by the analysis
        }
        BytesAside aside(parts, part);
        if (!repair_sheet(part, parsed.root, report)) {
            // The tree is still the parse of the sheet's bytes: the count repair that follows
            // this step can take its result for the sheet from it now.
            if (cache) {
                CountResult counted = count_collections(part, parsed, aside.size());
                aside.restore();
                cache->put_counted(part, parts.get(part), std::move(counted));
            }
            continue;
        }
        std::string content = serialize_part(parsed, aside.size());
        aside.discard();
        store_part(parts, part, std::move(content), cache);
        _log(log, "Naprawiono strukturę arkusza: " + part);
    }
}

}  // namespace ostrevo
