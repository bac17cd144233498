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
#include "engine/repair/part_tree_cache.h"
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
    auto& actions = report.repaired_actions;
    bool corrected = false;

    for (xmlNode* filter : main_children(root, "autoFilter")) {
        const auto ref = attr(filter, "ref");
        if (!ref || !suspicious_filter(*ref, bounds)) continue;
        const std::string new_ref = "A1:" + _num_to_col(bounds.cols) + std::to_string(bounds.rows);
        set_attr(filter, "ref", new_ref);
        actions.push_back(part + ": AutoFilter " + *ref + " -> " + new_ref);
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
                actions.push_back(part + ": usunięto nieprawidłowy Freeze Pane.");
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
            actions.push_back(part + ": usunięto błędne scalanie " + ref + ".");
            corrected = true;
        }
    }

    if (xmlNode* dimension = first_main_child(root, "dimension")) {
        const std::string expected = expected_dimension(bounds);
        const auto ref = attr(dimension, "ref");
        if (!ref || *ref != expected) {
            set_attr(dimension, "ref", expected);
            actions.push_back(part + ": dimension -> " + expected);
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

// Follows a pass over a worksheet and tells whether repair_sheet would correct its tree: it
// gathers the used bounds and, among the direct children of the root, the filter references,
// the panes of the views, the members of the first merge collection and the first dimension,
// exactly where repair_sheet looks for them.
class SheetScan : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& t) override
    {
        switch (sheet_.start_element(t)) {
            case SheetTracker::Place::MergeMember:
                // Every element member of the first collection counts, whatever its name or namespace.
                if (sheet_.merge_collection() == 0) {
                    const std::string ref = t.attr("ref").value_or("");
                    if (ref.find(':') == std::string::npos || !_valid_excel_ref(ref)) corrected_ = true;
                }
                break;
            case SheetTracker::Place::Pane: {
                bool bad = true;
                try {
                    bad = bad_pane(t.attr("topLeftCell"), t.attr("ySplit"), t.attr("xSplit"));
                } catch (const std::exception&) {
                }
                if (bad) corrected_ = true;
                break;
            }
            case SheetTracker::Place::Other:
                break;
        }
    }

    void end_element(int) override {}
    void entity_reference(int) override { unsure_ = true; }

    // True when repair_sheet would correct the sheet, or when the pass could not tell.
    bool corrects() const
    {
        if (corrected_ || unsure_) return true;
        for (const std::string& ref : sheet_.filter_refs())
            if (suspicious_filter(ref, sheet_.bounds())) return true;
        return sheet_.dimension_seen() &&
               (!sheet_.dimension_ref() || *sheet_.dimension_ref() != expected_dimension(sheet_.bounds()));
    }

  private:
    SheetTracker sheet_;
    bool corrected_ = false;
    bool unsure_ = false;
};

// Hands every node of the pass to both scans.
class BothScans : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& t) override
    {
        sheet.start_element(t);
        counts.start_element(t);
    }
    void end_element(int depth) override
    {
        sheet.end_element(depth);
        counts.end_element(depth);
    }
    void comment(int depth) override { counts.comment(depth); }
    void processing_instruction(int depth, std::string_view text) override
    {
        counts.processing_instruction(depth, text);
    }
    void entity_reference(int depth) override
    {
        sheet.entity_reference(depth);
        counts.entity_reference(depth);
    }

    SheetScan sheet;
    CountScan counts;
};

}  // namespace

std::optional<RepairScan> scan_sheet(std::string_view bytes)
{
    BothScans scans;
    if (!stream_pass(bytes, scans)) return std::nullopt;
    return RepairScan{scans.sheet.corrects(), scans.counts.rewrites()};
}

void repair_excel_parts(PartMap& parts, RepairReport& report, const LogCallback& log, PartTreeCache* cache)
{
    if (parts.remove(CALC_CHAIN)) {
        if (cache) cache->invalidate(CALC_CHAIN);
        report.repaired_actions.push_back("Usunięto calcChain.xml - Excel odbuduje łańcuch obliczeń.");
        _log(log, "Usunięto calcChain.xml.");
    }
    drop_calc_chain_declaration(parts, cache);

    std::vector<std::string> sheets;
    for (const auto& [name, content] : parts.items())
        if (is_worksheet_part(name)) sheets.push_back(name);
    std::sort(sheets.begin(), sheets.end());

    for (const std::string& part : sheets) {
        if (parts.is_packed(part)) continue;  // packed because no step changes it
        // A sheet that no correction applies to keeps its bytes: a pass without a tree tells,
        // unless a tree of these bytes is at hand already.
        const std::string& bytes = parts.get(part);
        if (!(cache && cache->holds_tree(part, bytes))) {
            std::optional<RepairScan> scan = cache ? cache->scan_of(part, bytes) : std::nullopt;
            if (!scan) {
                scan = scan_sheet(bytes);
                if (scan && cache) cache->put_scan(part, bytes, *scan);
            }
            if (scan && !scan->sheet_repair) continue;
        }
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
