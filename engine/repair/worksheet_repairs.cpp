// Worksheet repairs: the calculation chain goes (the spreadsheet application rebuilds it), and
// every worksheet gets sane filter ranges, panes, merges, dimension and cell formats.
#include "engine/repair/worksheet_repairs.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/excel_checks.h"
#include "engine/repair/count_repair.h"
#include "engine/repair/part_bytes.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

namespace {

const std::string CALC_CHAIN = "xl/calcChain.xml";
const std::string CONTENT_TYPES = "[Content_Types].xml";

// The rule that drops the content-type declarations of the calculation chain: the root's
// children whose PartName names it, each with the text after it.
class CalcChainDeclarations : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& t) override
    {
        const size_t element = next_++;
        if (t.depth != 1) return;
        std::string scratch;
        std::string_view name;
        if (t.attr_view("PartName", scratch, name) && name == "/" + CALC_CHAIN) plan.drop(element);
    }
    void end_element(int) override {}

    EditPlan plan;

  private:
    size_t next_ = 0;
};

// The plan of the calculation chain's declarations over `source`, or nullopt when a pass
// cannot take it.
std::optional<EditPlan> plan_calc_chain_declarations(XmlByteSource& source)
{
    CalcChainDeclarations rule;
    if (!passes_whole(source, rule)) return std::nullopt;
    return std::move(rule.plan);
}

// Drops the content-type declarations of the calculation chain. A part that does not parse,
// or any other failure here, leaves the part as it was.
void drop_calc_chain_declaration(PartMap& parts, PartPlanCache* cache)
{
    if (!parts.contains(CONTENT_TYPES) || parts.get(CONTENT_TYPES).empty()) return;
    try {
        std::optional<std::string> content;
        PartBytes bytes(parts, CONTENT_TYPES);
        if (std::optional<EditPlan> plan = plan_calc_chain_declarations(bytes)) {
            if (plan->empty()) return;
            content = rewritten(parts, CONTENT_TYPES, *plan);
        }
        if (!content) {
            const std::optional<std::string> tree = tree_bytes(parts.get(CONTENT_TYPES));
            if (!tree) return;
            CalcChainDeclarations rule;
            if (!tree_passes(*tree, rule) || rule.plan.empty()) return;
            const EditPlan& plan = rule.plan;
            XmlMemorySource source(*tree);
            content = apply_plan(source, plan, tree->size());
        }
        store_part(parts, CONTENT_TYPES, std::move(*content), cache);
    } catch (const std::exception&) {
    }
}

// The number of cell formats the styles part lists, from the plans of its pass when `cache`
// holds them; read once, when a sheet first needs it. Nullopt, and nothing read, when the sheets'
// format indexes are left as they are.
class ListedFormats
{
  public:
    ListedFormats(const PartMap& parts, const PartPlanCache* cache, PastFormats formats)
        : parts_(parts), cache_(cache), read_(formats == PastFormats::leave)
    {
    }

    std::optional<long long> get()
    {
        if (!read_) {
            const PartPlans* known = cache_ ? cache_->plans_of(parts_, STYLES) : nullptr;
            listed_ = known && known->styles ? known->styles->listed : listed_cell_formats(parts_, STYLES);
            read_ = true;
        }
        return listed_;
    }

  private:
    static inline const std::string STYLES = "xl/styles.xml";
    const PartMap& parts_;
    const PartPlanCache* cache_;
    bool read_ = false;
    std::optional<long long> listed_;
};

// The worksheet repair of one sheet.
void repair_sheet(PartMap& parts, const std::string& part, RepairReport& report, const LogCallback& log,
                  PartPlanCache* cache, ListedFormats& formats)
{
    std::optional<SheetPlans> plans;
    const PartPlans* known = cache ? cache->plans_of(parts, part) : nullptr;
    if (known && known->sheet &&
        (known->sheet->holds_for_any_list() || known->sheet->holds_for(formats.get()))) {
        plans = SheetPlans{*known->sheet, known->counts};
    } else {
        PartBytes bytes(parts, part);
        plans = plan_sheet(part, bytes, formats.get());
        if (plans && cache)
            cache->put_plans(part, parts.revision(part),
                             PartPlans{plans->sheet, plans->counts, std::nullopt});
    }
    std::optional<std::string> content;
    if (plans) {
        if (!plans->sheet.corrects()) return;
        content = rewritten(parts, part, plans->sheet.edits);
    }
    if (!content) {
        // A pass cannot take the sheet as it is: the rule reads its tree's bytes.
        const std::optional<std::string> tree = tree_bytes(parts.get(part));
        if (!tree) return;  // broken XML was reported by the analysis
        plans = plan_sheet_of_tree(part, *tree, formats.get());
        if (!plans) return;
        if (!plans->sheet.corrects()) {
            // The count repair that follows takes its result for the sheet from here.
            if (cache)
                cache->put_counted(part, parts.revision(part), counted_from(part, *tree, plans->counts));
            return;
        }
        XmlMemorySource source(*tree);
        content = apply_plan(source, plans->sheet.edits, tree->size());
    }
    add_actions(report, plans->sheet.actions);
    store_part(parts, part, std::move(*content), cache);
    _log(log, "Naprawiono strukturę arkusza: " + part);
}

}  // namespace

void repair_excel_parts(PartMap& parts, RepairReport& report, const LogCallback& log, PartPlanCache* cache,
                        PastFormats past_formats)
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

    ListedFormats formats(parts, cache, past_formats);
    for (const std::string& part : sheets) {
        if (parts.is_packed(part)) continue;  // packed because no step changes it
        repair_sheet(parts, part, report, log, cache, formats);
    }
}

}  // namespace ostrevo
