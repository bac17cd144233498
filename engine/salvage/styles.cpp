// The workbook's styles after the salvage: a minimal styles part in place of one that was in
// the source and is gone, with as many cell formats as its worksheets name; and a styles part
// that was cut short or lost collections completed, so that every format a cell, another
// format or a named style points to exists.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/analysis/excel_checks.h"
#include "engine/repair/part_bytes.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/salvage/number_formats.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/salvage/sheet_cells_internal.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo::scaffolding_detail {

namespace {

constexpr long long kMaxCellFormats = 64000;

// The largest cell format index that the style attributes of cells, rows and columns name in
// `data`, by a plain text search.
long long largest_style_index_in(std::string_view data)
{
    long long best = 0;
    for (const char* key : {" s=\"", " style=\""}) {
        const size_t key_len = std::strlen(key);
        for (size_t at = data.find(key); at != std::string_view::npos; at = data.find(key, at + key_len)) {
            long long v = 0;
            size_t i = at + key_len;
            while (i < data.size() && data[i] >= '0' && data[i] <= '9' && v < kMaxCellFormats)
                v = v * 10 + (data[i++] - '0');
            best = std::max(best, std::min(v, kMaxCellFormats - 1));
        }
    }
    return best;
}

// The same over a part read in pieces. Each piece is searched together with the last bytes of
// the one before, which hold any key and number that the boundary cuts: a number cut short
// there reads smaller, and the largest is found whole in the next search.
long long largest_style_index_in(XmlByteSource& source)
{
    constexpr size_t kCarry = 16;  // the longer key and the digits that can count
    std::string window;
    std::vector<char> piece(size_t(1) << 16);
    long long best = 0;
    for (size_t got; (got = source.read(piece.data(), piece.size())) > 0;) {
        window.append(piece.data(), got);
        best = std::max(best, largest_style_index_in(window));
        window.erase(0, window.size() > kCarry ? window.size() - kCarry : 0);
    }
    return best;
}

// The largest cell format index the worksheets use.
long long largest_style_index(const PartMap& parts)
{
    long long best = 0;
    for (const std::string& name : parts.names()) {
        if (!is_numbered_part(name, "xl/worksheets/sheet", ".xml")) continue;
        if (parts.holds_bytes(name)) {
            best = std::max(best, largest_style_index_in(parts.get(name)));
            continue;
        }
        PartBytes bytes(parts, name);
        best = std::max(best, largest_style_index_in(bytes));
    }
    return best;
}

std::string minimal_excel_styles(long long largest_index)
{
    std::string xfs;
    for (long long i = 0; i <= largest_index; ++i)
        xfs += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    return std::string(DECL) + "<styleSheet xmlns=\"" + NS_MAIN_XLSX +
           "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"" +
           std::to_string(largest_index + 1) + "\">" + xfs +
           "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
           "builtinId=\"0\"/></cellStyles>"
           "</styleSheet>";
}

struct Collection
{
    const char* name;
    const char* member;
    const char* first;  // the default member a collection needs at least
};

// The collections a workbook's styles part needs, in the order they stand in, with their
// default members.
const std::vector<Collection>& needed_collections()
{
    static const std::vector<Collection> needed = {
        {"fonts", "font", "<font><sz val=\"11\"/><name val=\"Calibri\"/></font>"},
        {"fills", "fill", "<fill><patternFill patternType=\"none\"/></fill>"},
        {"borders", "border", "<border><left/><right/><top/><bottom/><diagonal/></border>"},
        {"cellStyleXfs", "xf", "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"},
        {"cellXfs", "xf", "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"},
    };
    return needed;
}

// A default member as a member copied into the part from a document of its own is written:
// it carries its own declaration of the main namespace as the default one.
std::string copied_member(const char* markup)
{
    const std::string m = markup;
    const size_t name_end = m.find_first_of(" />");
    return m.substr(0, name_end) + " xmlns=\"" + NS_MAIN_XLSX + "\"" + m.substr(name_end);
}

// What completing a styles part did.
struct Completed
{
    std::vector<std::string> added;  // collections made
    long long formats_added = 0;     // cell formats appended to a cut list
    long long pointers_fixed = 0;    // format attributes that pointed past their collection
    long long styles_dropped = 0;    // named styles of a cell style format that is gone
};

// What a pass over a styles part reads of the collections it completes: the first of each
// name among the root's children, with their members, and the last number formats list.
class StylesReader : public XmlStreamHandler
{
  public:
    struct Holder
    {
        size_t at = EditPlan::kNone;  // kNone when the part lacks it
        bool counted = false;         // it holds a count
        size_t members = 0;
        // Of cell formats: each one's place and its format attributes, in pointer order.
        std::vector<std::pair<size_t, std::vector<std::pair<const char*, std::optional<std::string>>>>> xfs;
        // Of named styles: each one's place and its cell style format.
        std::vector<std::pair<size_t, std::string>> styles;
    };

    void start_element(const XmlStartTag& t) override
    {
        const size_t at = next_++;
        if (t.depth == 0) {
            styles_part = t.is(NS_MAIN_XLSX, "styleSheet");
            prefix = std::string(t.prefix);
            return;
        }
        if (t.depth == 1) {
            open_ = nullptr;
            if (!t.in(NS_MAIN_XLSX)) return;
            if (t.local == "numFmts") last_numbers = at;
            const auto& needed = needed_collections();
            for (size_t i = 0; i <= needed.size(); ++i) {
                const char* name = i < needed.size() ? needed[i].name : "cellStyles";
                if (t.local != name || holders[i].at != EditPlan::kNone) continue;
                holders[i].at = at;
                holders[i].counted = t.attr("count").has_value();
                open_ = &holders[i];
                member_ = i < needed.size() ? needed[i].member : "cellStyle";
                formats_ = i + 2 >= needed.size();
            }
            return;
        }
        if (t.depth != 2 || !open_ || !t.is(NS_MAIN_XLSX, member_)) return;
        ++open_->members;
        if (open_ == &holders[needed_collections().size()]) {
            open_->styles.emplace_back(at, t.attr("xfId").value_or(""));
        } else if (formats_) {
            std::vector<std::pair<const char*, std::optional<std::string>>> pointers;
            for (const char* key : {"fontId", "fillId", "borderId", "xfId"})
                pointers.emplace_back(key, t.attr(key));
            open_->xfs.emplace_back(at, std::move(pointers));
        }
    }
    void end_element(int depth) override
    {
        if (depth == 1) open_ = nullptr;
    }

    bool styles_part = false;
    std::string prefix;  // the root's, which the collections made take
    size_t last_numbers = EditPlan::kNone;
    // The needed collections in their order, then the named styles.
    Holder holders[6];

  private:
    Holder* open_ = nullptr;
    const char* member_ = nullptr;
    bool formats_ = false;  // the open holder lists cell formats
    size_t next_ = 0;
};

// Makes the collections a styles part lacks (after the last collection that stands before
// each), pads the cell formats of a cut part to `largest_index`, and points format attributes
// past their collection at its first member; says so in `plan`.
Completed complete_styles(const StylesReader& read, bool cut, long long largest_index, EditPlan& plan)
{
    Completed done;
    const std::vector<Collection>& needed = needed_collections();
    const std::string p = read.prefix.empty() ? "" : read.prefix + ":";
    size_t before = EditPlan::kNone;  // the needed collection last found, after which new ones go
    long long sizes[5] = {};
    for (size_t i = 0; i < needed.size(); ++i) {
        const Collection& c = needed[i];
        const StylesReader::Holder& holder = read.holders[i];
        const bool made = holder.at == EditPlan::kNone;
        const bool formats = std::strcmp(c.name, "cellXfs") == 0;
        const size_t had = made ? 0 : holder.members;
        const size_t base = std::max<size_t>(had, 1);
        const size_t want =
            cut && formats ? std::max<size_t>(base, static_cast<size_t>(largest_index) + 1) : base;
        sizes[i] = static_cast<long long>(want);
        if (formats) done.formats_added = static_cast<long long>(want - base);
        std::string members;
        for (size_t k = had; k < want; ++k) members += copied_member(c.first);
        if (!made) {
            before = holder.at;
            for (size_t k = had; k < want; ++k) plan.append(holder.at, copied_member(c.first));
            if (want != had && holder.counted) plan.set(holder.at, "count", std::to_string(want));
            continue;
        }
        const std::string markup =
            "<" + p + c.name + " count=\"" + std::to_string(want) + "\">" + members + "</" + p + c.name + ">";
        const size_t after = before != EditPlan::kNone ? before : read.last_numbers;
        if (after != EditPlan::kNone)
            plan.insert_after(after, markup);
        else
            plan.prepend(0, markup);
        done.added.push_back(c.name);
    }
    const long long style_xfs = sizes[3];
    for (size_t i = 3; i < 5; ++i)
        for (const auto& [at, pointers] : read.holders[i].xfs)
            for (size_t k = 0; k < (i == 4 ? 4u : 3u); ++k) {
                const auto& [key, value] = pointers[k];
                if (!value) continue;
                const auto index = read_declared_count(*value);
                if (index && *index >= 0 && *index < (k == 3 ? style_xfs : sizes[k])) continue;
                plan.set(at, key, "0");
                ++done.pointers_fixed;
            }
    const StylesReader::Holder& named = read.holders[5];
    if (named.at != EditPlan::kNone) {
        for (const auto& [at, xf] : named.styles) {
            const auto index = read_declared_count(xf);
            if (index && *index >= 0 && *index < style_xfs) continue;
            plan.drop(at);
            ++done.styles_dropped;
        }
        const size_t left = named.styles.size() - static_cast<size_t>(done.styles_dropped);
        if (left == 0)
            plan.drop(named.at);
        else if (done.styles_dropped && named.counted)
            plan.set(named.at, "count", std::to_string(left));
    }
    return done;
}

// The actions of a completion, in the order of its steps.
std::vector<Action> completion_actions(const std::string& name, const Completed& done)
{
    std::vector<Action> actions;
    if (!done.added.empty()) {
        std::string list;
        for (const std::string& c : done.added) list += (list.empty() ? "" : ", ") + c;
        actions.push_back({ActionType::style_collections_added, name, {list}});
    }
    if (done.formats_added) {
        actions.push_back({ActionType::cut_style_formats_added, name, {std::to_string(done.formats_added)}});
        actions.push_back({ActionType::cell_formats_lost, name, {}});
    }
    if (done.pointers_fixed)
        actions.push_back(
            {ActionType::format_pointers_redirected, name, {std::to_string(done.pointers_fixed)}});
    if (done.styles_dropped)
        actions.push_back({ActionType::named_styles_removed, name, {std::to_string(done.styles_dropped)}});
    return actions;
}

// Completes the workbook's styles part where it lacks what its sheets and formats point to.
void complete_workbook_styles(PartMap& parts, bool cut, RepairReport& report, const LogCallback& log)
{
    const std::string name = "xl/styles.xml";
    std::optional<long long> largest;  // read of the worksheets once a pass of the part needs it
    const PartRule rule = [&](XmlByteSource& bytes) -> std::optional<PartCorrections> {
        StylesReader read;
        if (!passes_whole(bytes, read)) return std::nullopt;
        PartCorrections out;
        if (!read.styles_part) return out;
        if (!largest) largest = largest_style_index(parts);
        const Completed done = complete_styles(read, cut, *largest, out.plan);
        out.actions = completion_actions(name, done);
        return out;
    };
    if (std::optional<CorrectedPart> fixed = correct_part(parts, name, rule))
        store_correction(parts, name, std::move(*fixed), report, log, "Uzupełniono style: " + name);
}

std::string minimal_word_styles()
{
    return std::string(DECL) + "<w:styles xmlns:w=\"" + NS_MAIN_WORD + "\"/>";
}

// The number formats of a styles part's cell formats: for each cell format, in order, whether
// it shows a date.
class DateFormatsReader : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& t) override
    {
        if (t.depth == 1) {
            in_ = t.is(NS_MAIN_XLSX, "numFmts") ? 1 : t.is(NS_MAIN_XLSX, "cellXfs") ? 2 : 0;
            return;
        }
        if (t.depth != 2) return;
        const std::optional<std::string> id = t.attr("numFmtId");
        const int n = id && sheet_cells_detail::all_digits(*id, 6) ? std::stoi(*id) : -1;
        if (in_ == 1 && t.is(NS_MAIN_XLSX, "numFmt") && n >= 0)
            codes_[n] = t.attr("formatCode").value_or("");
        else if (in_ == 2 && t.is(NS_MAIN_XLSX, "xf"))
            ids_.push_back(n);
    }
    void end_element(int depth) override
    {
        if (depth == 1) in_ = 0;
    }

    std::vector<bool> dates() const
    {
        std::vector<bool> out;
        for (const int id : ids_) {
            const auto code = codes_.find(id);
            out.push_back(id >= 0 && is_date_format(id, code == codes_.end() ? "" : code->second));
        }
        return out;
    }

  private:
    int in_ = 0;  // 1 in the number formats, 2 in the cell formats
    std::map<int, std::string> codes_;
    std::vector<int> ids_;
};

// Whether a worksheet holds a number in a cell whose format shows a date.
class DateCellFinder : public XmlStreamHandler
{
  public:
    explicit DateCellFinder(const std::vector<bool>& dates) : dates_(dates) {}
    bool found = false;

    void start_element(const XmlStartTag& t) override
    {
        if (found) return;
        if (t.is(NS_MAIN_XLSX, "c")) {
            const std::optional<std::string> s = t.attr("s");
            const std::optional<std::string> type = t.attr("t");
            const size_t index = s && sheet_cells_detail::all_digits(*s, 6) ? std::stoul(*s) : 0;
            date_cell_ = index < dates_.size() && dates_[index] && (!type || *type == "n");
        } else if (date_cell_ && t.is(NS_MAIN_XLSX, "v")) {
            found = true;
        }
    }
    void end_element(int) override {}

  private:
    const std::vector<bool>& dates_;
    bool date_cell_ = false;
};

}  // namespace

void settle_styles(PartMap& parts, const std::string& kind, const std::set<std::string>& source_names,
                   const std::set<std::string>& cut, RepairReport& report, const LogCallback& log)
{
    const std::string styles = kind == "EXCEL" ? "xl/styles.xml" : "word/styles.xml";
    if (kind == "EXCEL" && parts.contains(styles))
        complete_workbook_styles(parts, cut.count(styles) != 0, report, log);
    if (parts.contains(styles)) return;
    // A workbook cut off before its styles part still names formats in its sheets.
    const long long largest = kind == "EXCEL" ? largest_style_index(parts) : 0;
    const bool seen = source_names.count(styles) != 0;
    if (!seen && largest == 0) return;
    parts.set(styles, kind == "EXCEL" ? minimal_excel_styles(largest) : minimal_word_styles());
    if (seen)
        log_and_act(report, log, {ActionType::unreadable_styles_replaced, styles, {}},
                    "Zastąpiono style minimalnymi: " + styles);
    else
        log_and_act(report, log, {ActionType::missing_styles_added, styles, {}},
                    "Zastąpiono style minimalnymi: " + styles);
    // Minimal styles show every number in the general format.
    if (kind == "EXCEL") {
        Action lost{ActionType::cell_formats_lost, styles, {}};
        const std::string line = action_text(lost);
        log_and_act(report, log, std::move(lost), line);
    }
}

void note_date_system(PartMap& parts, const std::string& main, RepairReport& report, const LogCallback& log)
{
    const bool rebuilt = std::any_of(report.actions.begin(), report.actions.end(), [&](const Action& a) {
        return a.type == ActionType::workbook_rebuilt && a.part == main;
    });
    if (!rebuilt || !parts.contains("xl/styles.xml")) return;
    DateFormatsReader formats;
    {
        PartBytes bytes(parts, "xl/styles.xml");
        if (!passes_whole(bytes, formats)) return;
    }
    std::vector<bool> dates = formats.dates();
    if (std::find(dates.begin(), dates.end(), true) == dates.end()) return;
    for (const std::string& name : parts.names()) {
        if (!is_worksheet_part(name)) continue;
        DateCellFinder finder(dates);
        PartBytes bytes(parts, name);
        if (!passes_whole(bytes, finder) || !finder.found) continue;
        Action action{ActionType::workbook_date_system_unknown, main, {}};
        const std::string line = action_text(action);
        log_and_act(report, log, std::move(action), line);
        return;
    }
}

}  // namespace ostrevo::scaffolding_detail
