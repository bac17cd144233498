// The passes that prove a part needs nothing from a salvage step. Each follows the tree code's
// walk over the same nodes with the same rules, and ends early, answering false, at the first
// thing the step would correct or that the pass cannot judge as the tree would.
#include "engine/salvage/quiet_passes.h"

#include <algorithm>
#include <exception>
#include <string>

#include "engine/repair/part_bytes.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/report.h"
#include "engine/salvage/sheet_cells_internal.h"

namespace ostrevo {

using namespace sheet_cells_detail;

namespace {

// Thrown by a handler to end its pass at what it cannot prove quiet.
struct Unproven : std::exception
{
};

// A start tag as the sheet's rules read an element.
struct TagElement
{
    const XmlStartTag& tag;
    bool is(const char* local) const { return tag.is(NS_MAIN_XLSX, local); }
    std::optional<std::string> attr(const char* name) const { return tag.attr(name); }
};

// The text of a cell's value gathered from its pieces, without the blanks at both ends: all
// of it that value_fits reads. The pass gives up on a value longer than kLimit rather than
// hold it.
class ValueText
{
  public:
    static constexpr size_t kLimit = 1 << 16;

    void clear()
    {
        core_.clear();
        blanks_.clear();
    }
    // False once the value has grown past the limit.
    bool add(std::string_view piece)
    {
        for (const char c : piece) {
            if (is_blank(c)) {
                if (!core_.empty() && blanks_.size() <= kLimit) blanks_ += c;
                continue;
            }
            if (blanks_.size() > kLimit) return false;
            core_ += blanks_;
            blanks_.clear();
            core_ += c;
            if (core_.size() > kLimit) return false;
        }
        return true;
    }
    std::string_view text() const { return core_; }

  private:
    std::string core_;    // from the first character that is no blank to the last one so far
    std::string blanks_;  // the blanks behind it, which stay out unless more text follows
};

// Follows the check of a worksheet (validate_worksheets without suspect data) over a pass.
// Faults in the members of the root that the check reads end the pass; a fault in a sheet data
// is remembered, because only the last sheet data is checked.
class SheetQuiet : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& t) override;
    void end_element(int depth) override;
    void text(int depth, std::string_view piece) override;
    void entity_reference(int depth) override;

    // Once the pass has ended well: true when the last sheet data held no fault.
    bool quiet() const { return !data_fault_; }

  private:
    enum class Top { other, data, merges, validations, links, views };

    void start_top(const XmlStartTag& t);
    void start_in_data(const XmlStartTag& t);
    void start_in_top(const XmlStartTag& t);
    void end_in_data(int depth);
    void fault_in_data();

    bool sheet_ = false;  // the root is a worksheet
    Top top_ = Top::other;
    bool data_fault_ = false;  // in the latest sheet data
    long long last_row_ = 0;
    long long row_ = 0;  // the number of the row the pass is in
    long long last_col_ = 0;
    bool in_row_ = false;  // in a sound row, as in its cells and values below
    bool in_cell_ = false;
    bool in_value_ = false;
    bool value_elements_ = false;
    std::string type_;
    CellChildren children_;
    ValueText value_;
    MergeRanges merges_;
};

void SheetQuiet::start_element(const XmlStartTag& t)
{
    if (t.depth == 0) {
        sheet_ = t.is(NS_MAIN_XLSX, "worksheet");
        return;
    }
    if (!sheet_) return;
    if (t.depth == 1)
        start_top(t);
    else if (top_ == Top::data)
        start_in_data(t);
    else
        start_in_top(t);
}

void SheetQuiet::start_top(const XmlStartTag& t)
{
    top_ = Top::other;
    if (!t.in(NS_MAIN_XLSX)) return;
    if (t.local == "sheetData") {
        top_ = Top::data;
        data_fault_ = false;
        last_row_ = 0;
        in_row_ = in_cell_ = in_value_ = false;
    } else if (t.local == "mergeCells") {
        top_ = Top::merges;
    } else if (t.local == "dataValidations") {
        top_ = Top::validations;
    } else if (t.local == "hyperlinks") {
        top_ = Top::links;
    } else if (t.local == "sheetViews") {
        top_ = Top::views;
    } else if (t.local == "conditionalFormatting") {
        // A conditional format is a member of the root and its own list of ranges.
        if (!read_range_list(t.attr("sqref").value_or("")).sound) throw Unproven{};
    }
}

void SheetQuiet::start_in_top(const XmlStartTag& t)
{
    if (top_ == Top::merges && t.depth == 2 && t.is(NS_MAIN_XLSX, "mergeCell")) {
        const std::string ref = t.attr("ref").value_or("");
        if (!merge_unchanged(merges_.keep(ref), ref)) throw Unproven{};
    } else if (top_ == Top::validations && t.depth == 2 && t.is(NS_MAIN_XLSX, "dataValidation")) {
        if (!read_range_list(t.attr("sqref").value_or("")).sound) throw Unproven{};
    } else if (top_ == Top::links && t.depth == 2 && t.is(NS_MAIN_XLSX, "hyperlink")) {
        if (!read_range(t.attr("ref").value_or(""), false)) throw Unproven{};
    } else if (top_ == Top::views && t.depth == 3 && t.is(NS_MAIN_XLSX, "selection")) {
        // Selections are read in every member of a sheet view collection.
        if (bad_selection(t.attr("activeCell"), t.attr("sqref"))) throw Unproven{};
    }
}

void SheetQuiet::start_in_data(const XmlStartTag& t)
{
    if (data_fault_) return;
    if (t.depth == 2) {
        long long number = 0;
        if (row_fault(TagElement{t}, last_row_, number).any()) return fault_in_data();
        last_row_ = row_ = number;
        last_col_ = 0;
        in_row_ = true;
    } else if (t.depth == 3 && in_row_) {
        in_cell_ = false;
        if (cell_tag_fault(TagElement{t}, row_, last_col_, type_).any()) return fault_in_data();
        in_cell_ = t.is(NS_MAIN_XLSX, "c");
        children_ = CellChildren{};
    } else if (t.depth == 4 && in_cell_) {
        children_.child(TagElement{t});
        in_value_ = t.is(NS_MAIN_XLSX, "v");
        value_elements_ = false;
        value_.clear();
    } else if (t.depth == 5 && in_value_) {
        value_elements_ = true;
    }
}

void SheetQuiet::end_element(int depth)
{
    if (!sheet_ || depth == 0) return;
    if (depth == 1)
        top_ = Top::other;
    else if (top_ == Top::data && !data_fault_)
        end_in_data(depth);
}

void SheetQuiet::end_in_data(int depth)
{
    if (depth == 4 && in_value_) {
        children_.value(type_, value_elements_, value_.text());
        in_value_ = false;
    } else if (depth == 3 && in_cell_) {
        if (children_.fault()) fault_in_data();
        in_cell_ = false;
    } else if (depth == 2) {
        in_row_ = false;
    }
}

void SheetQuiet::text(int depth, std::string_view piece)
{
    if (in_value_ && depth == 5 && !value_.add(piece)) throw Unproven{};
}

// The tree reads the content of an entity inside a value as part of its text; the pass does
// not see it.
void SheetQuiet::entity_reference(int depth)
{
    if (in_value_ && depth == 5) throw Unproven{};
}

void SheetQuiet::fault_in_data()
{
    data_fault_ = true;
    in_row_ = in_cell_ = in_value_ = false;
}

// Follows the removal of references through relationships a part's relationship part does not
// hold, which reads the elements below the root.
class ReferencesHeld : public XmlStreamHandler
{
  public:
    explicit ReferencesHeld(const RelationshipIds& ids) : ids_(ids) {}

    void start_element(const XmlStartTag& t) override
    {
        if (t.depth == 0) return;
        for (int i = 0; i < t.attribute_count(); ++i) {
            if (t.attribute_uri(i) != NS_DOC_REL) continue;
            // No relationship is read with an empty id: an empty value names none.
            const std::string_view value = t.attribute_value(i, scratch_);
            if (value.empty() || !ids_().count(std::string(value))) throw Unproven{};
        }
    }
    void end_element(int) override {}

  private:
    const RelationshipIds& ids_;
    std::string scratch_;
};

// Follows the removal of references to lost notes and comments, which reads the elements
// below the root.
class NotesHeld : public XmlStreamHandler
{
  public:
    explicit NotesHeld(const std::vector<NoteReferences>& kinds) : kinds_(kinds) {}

    void start_element(const XmlStartTag& t) override
    {
        if (t.depth == 0 || !t.in(NS_MAIN_WORD)) return;
        for (const NoteReferences& kind : kinds_)
            if (kind.names(t.local) && !kind.holds(t.attr_ns("id", NS_MAIN_WORD))) throw Unproven{};
    }
    void end_element(int) override {}

  private:
    const std::vector<NoteReferences>& kinds_;
};

}  // namespace

bool in_source(const PartMap& parts, const std::string& name)
{
    return parts.contains(name) && parts.source_of(name) && !parts.holds_bytes(name);
}

bool proven_in_source(const PartMap& parts, const std::string& name,
                      const std::function<bool(XmlByteSource&)>& quiet)
{
    if (!in_source(parts, name)) return false;
    try {
        PartBytes bytes(parts, name);
        return quiet(bytes);
    } catch (const std::exception&) {
        return false;
    }
}

bool sheet_check_quiet(XmlByteSource& source)
{
    SheetQuiet pass;
    return passes_whole(source, pass) && pass.quiet();
}

SheetPass sheet_pass(const std::string& part, XmlByteSource& source)
{
    SheetQuiet quiet;
    SheetPlanner planner(part);
    XmlFanOut both({&quiet, &planner}, true);
    SheetPass out;
    out.passed = passes_whole(source, both);
    if (!out.passed) return out;
    out.quiet = !both.failed(0) && quiet.quiet();
    if (!both.failed(1)) out.plans = SheetPlans{planner.sheet_plan(), planner.count_plan()};
    return out;
}

std::optional<bool> known_quiet(const QuietSheets* known, const PartMap& parts, const std::string& name)
{
    if (!known) return std::nullopt;
    const auto it = known->find(name);
    if (it == known->end() || it->second.first != parts.revision(name)) return std::nullopt;
    return it->second.second;
}

bool references_held(XmlByteSource& source, const RelationshipIds& ids)
{
    ReferencesHeld pass(ids);
    return passes_whole(source, pass);
}

bool NoteReferences::names(std::string_view local) const
{
    return std::any_of(elements.begin(), elements.end(), [&](const char* e) { return local == e; });
}

bool note_references_held(XmlByteSource& source, const std::vector<NoteReferences>& kinds)
{
    NotesHeld pass(kinds);
    return passes_whole(source, pass);
}

}  // namespace ostrevo
