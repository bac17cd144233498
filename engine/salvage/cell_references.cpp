// Cell references to lost shared strings and cell formats, which the salvage takes from the
// worksheets when the shared-string or styles part was cut short or is gone.
#include "engine/salvage/cell_references.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analysis/excel_checks.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/xml/xml_rewrite.h"

namespace ostrevo::scaffolding_detail {

namespace {

// The number of element children of `root`'s first child element `collection` named
// `member`, or nullopt when there is no such collection.
std::optional<long long> members_of(xmlNode* root, const char* collection, const char* member)
{
    xmlNode* holder = root;
    if (collection) {
        holder = nullptr;
        for (xmlNode* c = root->children; c && !holder; c = c->next)
            if (is_element(c, NS_MAIN_XLSX, collection)) holder = c;
        if (!holder) return std::nullopt;
    }
    long long n = 0;
    for (xmlNode* c = holder->children; c; c = c->next)
        if (is_element(c, NS_MAIN_XLSX, member)) ++n;
    return n;
}

// A non-negative decimal index, or nullopt.
std::optional<long long> read_index(std::string_view text)
{
    const auto v = read_declared_count(text);
    if (!v || *v < 0) return std::nullopt;
    return v;
}

// The index `text` reads as for the reach of a sheet: kUnreadable when it reads as none.
long long reach_of(std::string_view text) { return read_index(text).value_or(CellReach::kUnreadable); }

// Keeps in `largest` the larger of it and `index`.
void keep_larger(long long& largest, long long index) { largest = std::max(largest, index); }

// Nullopt when a shared-string part is there but does not parse, so that nothing is taken.
std::optional<Held> held_by(const PartMap& parts)
{
    Held held;
    if (parts.contains("xl/sharedStrings.xml")) {
        std::optional<ParsedXml> sst = parse_part(parts, "xl/sharedStrings.xml");
        if (!sst) return std::nullopt;
        held.strings = members_of(sst->root, nullptr, "si").value_or(0);
    }
    if (std::optional<ParsedXml> styles = parse_part(parts, "xl/styles.xml")) {
        held.formats = members_of(styles->root, "cellXfs", "xf");
        held.differential = members_of(styles->root, "dxfs", "dxf").value_or(0);
    }
    return held;
}

// True for a cell whose value is the index of a shared string.
bool is_string_cell(const XmlStartTag& t)
{
    std::string scratch;
    std::string_view type;
    return t.is(NS_MAIN_XLSX, "c") && t.attr_view("t", scratch, type) && type == "s";
}

// The removal from one worksheet of the references beyond what `held` holds, as a rule over a
// pass. A string cell whose first value element holds no index of a held string (the text
// before its first other child) loses the value and its type; rows, columns and cells lose a
// format index so too, wherever they stand below the root, and conditional formatting rules
// the index of their format. Hyperlinks on cells that lost their value go too: a reader shows
// a hyperlink's target as the text of an empty cell, which is no value the sheet held. Without
// `held` the rule only takes the reach of the sheet's references and plans nothing.
class LostCellReferences : public XmlStreamHandler
{
  public:
    explicit LostCellReferences(const Held* held) : held_(held) {}

    void start_element(const XmlStartTag& t) override;
    void end_element(int depth) override;
    void text(int depth, std::string_view piece) override
    {
        if (in_value(depth)) text_.append(piece);
    }
    void comment(int depth) override { other_node(depth); }
    void processing_instruction(int depth, std::string_view) override { other_node(depth); }
    // The tree's text of a value ends at an entity reference; what the pass gives of its
    // content is not the tree's.
    void entity_reference(int depth) override
    {
        if (in_value(depth)) throw XmlRewriteInexact();
    }

    // Once the pass has ended well: the edits, and what the sheet lost.
    EditPlan& plan();
    const Lost& lost() const { return lost_; }
    const CellReach& reach() const { return reach_; }

  private:
    struct StringCell
    {
        size_t at = 0;
        std::optional<std::string> ref;
        bool awaiting = false;  // its first value is still to come
    };
    struct Link
    {
        size_t at = 0;
        std::string ref;
    };
    struct Links
    {
        size_t at = 0;
        long long children = 0;  // elements, comments and instructions
        std::vector<Link> links;
    };

    void check_formats(const XmlStartTag& t, size_t at);
    // True for a node at `depth` that is a child of the value being read.
    bool in_value(int depth) const { return value_ >= 0 && depth == value_ + 1; }
    void other_child(int depth);
    // A comment or instruction: a child of a hyperlink collection counts it.
    void other_node(int depth)
    {
        if (in_links_ && depth == 2) ++collections_.back().children;
        other_child(depth);
    }
    void judge_value();

    const Held* held_;
    size_t next_ = 0;
    std::vector<StringCell> open_;  // per open element; a cell only where it is a string cell
    int value_ = -1;                // the depth of the value whose leading text is read, or -1
    size_t value_at_ = 0;
    std::string text_;  // that text so far
    std::vector<Links> collections_;
    bool in_links_ = false;
    std::set<std::string> emptied_;  // the references of the cells that lost their value
    EditPlan plan_;
    Lost lost_;
    CellReach reach_;
};

void LostCellReferences::start_element(const XmlStartTag& t)
{
    const size_t at = next_++;
    other_child(t.depth);
    if (in_links_ && t.depth == 2) {
        ++collections_.back().children;
        if (t.is(NS_MAIN_XLSX, "hyperlink"))
            collections_.back().links.push_back({at, t.attr("ref").value_or("")});
    }
    const auto depth = static_cast<size_t>(t.depth);
    open_.resize(depth);
    if (depth == 0) {
        open_.emplace_back();
        return;
    }
    if (t.depth == 1 && t.is(NS_MAIN_XLSX, "hyperlinks")) {
        collections_.push_back({at, 0, {}});
        in_links_ = true;
    }
    StringCell& parent = open_[depth - 1];
    if (parent.awaiting && t.is(NS_MAIN_XLSX, "v")) {
        parent.awaiting = false;
        value_ = t.depth;
        value_at_ = at;
    }
    check_formats(t, at);
    StringCell cell;
    if (is_string_cell(t)) cell = StringCell{at, t.attr("r"), true};
    open_.push_back(std::move(cell));
}

void LostCellReferences::end_element(int depth)
{
    if (depth == value_) judge_value();
    open_.resize(static_cast<size_t>(depth));
    if (depth == 1) in_links_ = false;
}

void LostCellReferences::check_formats(const XmlStartTag& t, size_t at)
{
    // A rule of conditional formatting carries no cell format, and format_index_of reads only
    // elements of the sheet's namespace.
    if (t.local == "cfRule") {
        std::string scratch;
        std::string_view value;
        if (!t.in(NS_MAIN_XLSX) || !t.attr_view("dxfId", scratch, value)) return;
        const long long index = reach_of(value);
        keep_larger(reach_.differential, index);
        if (held_ && held_->differential && index >= *held_->differential) {
            plan_.remove(at, "dxfId");
            ++lost_.formats;
        }
        return;
    }
    // Index 0 stands even where the styles part lists no cell format, as the styles step
    // completes an empty collection with one (format_listed).
    const std::optional<FormatIndex> format = format_index_of(t);
    if (!format) return;
    keep_larger(reach_.formats, format->index.value_or(CellReach::kUnreadable));
    if (held_ && held_->formats && !format_listed(format->index, *held_->formats)) {
        plan_.remove(at, format->key);
        ++lost_.formats;
    }
}

// A comment, instruction or element inside the value ends the text it leads with.
void LostCellReferences::other_child(int depth)
{
    if (in_value(depth)) judge_value();
}

void LostCellReferences::judge_value()
{
    const StringCell& cell = open_[static_cast<size_t>(value_) - 1];
    const long long index = reach_of(text_);
    keep_larger(reach_.strings, index);
    if (held_ && index >= held_->strings) {
        plan_.drop(value_at_);
        plan_.remove(cell.at, "t");
        if (cell.ref) emptied_.insert(*cell.ref);
        ++lost_.strings;
    }
    value_ = -1;
    text_.clear();
}

EditPlan& LostCellReferences::plan()
{
    if (emptied_.empty()) return plan_;
    // The first collection the removal leaves without members goes, and the removal ends there.
    for (const Links& c : collections_) {
        long long gone = 0;
        for (const Link& l : c.links)
            if (emptied_.count(l.ref)) {
                plan_.drop(l.at);
                ++gone;
            }
        lost_.links += gone;
        if (gone && c.children == gone) {
            plan_.drop(c.at);
            break;
        }
    }
    emptied_.clear();
    return plan_;
}

}  // namespace

std::optional<SheetReferences> lost_cell_references(XmlByteSource& sheet, const Held& held)
{
    LostCellReferences rule(&held);
    if (!passes_whole(sheet, rule)) return std::nullopt;
    EditPlan& plan = rule.plan();
    return SheetReferences{std::move(plan), rule.lost()};
}

bool loses_nothing(const CellReach& reach, const Held& held)
{
    if (reach.strings >= held.strings) return false;
    if (held.formats && reach.formats != CellReach::kNone && !format_listed(reach.formats, *held.formats))
        return false;
    return !held.differential || reach.differential < *held.differential;
}

struct CellReachTaker::Rule
{
    LostCellReferences rule{nullptr};
};

CellReachTaker::CellReachTaker() : rule_(std::make_unique<Rule>()) {}
CellReachTaker::~CellReachTaker() = default;
void CellReachTaker::start_element(const XmlStartTag& t) { rule_->rule.start_element(t); }
void CellReachTaker::end_element(int depth) { rule_->rule.end_element(depth); }
void CellReachTaker::text(int depth, std::string_view piece) { rule_->rule.text(depth, piece); }
void CellReachTaker::comment(int depth) { rule_->rule.comment(depth); }
void CellReachTaker::processing_instruction(int depth, std::string_view data)
{
    rule_->rule.processing_instruction(depth, data);
}
void CellReachTaker::entity_reference(int depth) { rule_->rule.entity_reference(depth); }
CellReach CellReachTaker::reach() const { return rule_->rule.reach(); }

void drop_lost_cell_references(PartMap& parts, RepairReport& report, const LogCallback& log,
                               const KnownSheets* known)
{
    const std::optional<Held> held = held_by(parts);
    if (!held) return;
    for (const std::string& name : parts.names()) {
        if (!is_numbered_part(name, "xl/worksheets/sheet", ".xml")) continue;
        // A sheet whose references the shared pass read, unchanged since, is judged by their reach.
        if (const SheetFacts* facts = known_facts(known, parts, name);
            facts && facts->cells && loses_nothing(*facts->cells, *held))
            continue;
        const PartRule rule = [&](XmlByteSource& bytes) -> std::optional<PartCorrections> {
            std::optional<SheetReferences> found = lost_cell_references(bytes, *held);
            if (!found) return std::nullopt;
            const Lost& lost = found->lost;
            PartCorrections out{std::move(found->plan), {}};
            if (!lost.strings && !lost.formats) return out;
            if (lost.strings)
                out.actions.push_back({ActionType::lost_string_values_removed, name, {std::to_string(lost.strings)}});
            if (lost.links)
                out.actions.push_back({ActionType::lost_value_hyperlinks_removed, name, {std::to_string(lost.links)}});
            if (lost.formats)
                out.actions.push_back(
                    {ActionType::lost_format_references_removed, name, {std::to_string(lost.formats)}});
            return out;
        };
        // A sheet still in the source that holds no reference beyond what is held stays unread.
        if (std::optional<CorrectedPart> fixed = correct_part(parts, name, rule))
            store_correction(parts, name, std::move(*fixed), report, log,
                             "Oczyszczono odwołania komórek arkusza: " + name);
    }
}

void drop_lost_cell_references(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    drop_lost_cell_references(parts, report, log, nullptr);
}

}  // namespace ostrevo::scaffolding_detail
