// The search for whole records behind a part's damage. The tags behind the search's start are
// read by a plain scan that counts how deep each one stands; a record is a row or paragraph
// element that stands as deep as the end of the sheet's data or the body, whatever of the
// element's enclosing markup was lost. The records found are parsed in batches, each inside a
// copy of the root element's start tag with its namespace declarations, and one by one where a
// batch fails.
#include "engine/salvage/records_after_damage.h"

#include <exception>
#include <vector>

#include "engine/report.h"
#include "engine/salvage/sheet_cells_internal.h"
#include "engine/xml/kept_prefix.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

using namespace sheet_cells_detail;

namespace {

constexpr size_t kNone = std::string_view::npos;
// How many records one parse reads together.
constexpr size_t kBatch = 256;

std::string_view local_of(std::string_view qname)
{
    const size_t colon = qname.find(':');
    return colon == kNone ? qname : qname.substr(colon + 1);
}

std::string_view prefix_of(std::string_view qname)
{
    const size_t colon = qname.find(':');
    return colon == kNone ? std::string_view() : qname.substr(0, colon + 1);
}

// The qualified names in a run of end tags, in their order.
std::vector<std::string_view> names_in(std::string_view end_tags)
{
    std::vector<std::string_view> out;
    for (size_t at = 0; (at = end_tags.find("</", at)) != kNone;) {
        const size_t close = end_tags.find('>', at);
        out.push_back(end_tags.substr(at + 2, close - at - 2));
        at = close;
    }
    return out;
}

std::string escaped(std::string_view value)
{
    std::string out;
    for (char c : value) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// What the kept start tells: the root element's start tag as a wrapper, and the last row number
// or the count of paragraphs in the body.
class StartReader : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& t) override
    {
        if (t.depth == 0) {
            sheet = t.is(NS_MAIN_XLSX, "worksheet");
            document = t.is(NS_MAIN_WORD, "document");
            wrapper = "<" + qualified(t);
            for (int i = 0; i < t.namespace_count(); ++i) {
                wrapper += " xmlns";
                if (!t.namespace_prefix(i).empty()) wrapper += ":" + std::string(t.namespace_prefix(i));
                wrapper += "=\"" + escaped(t.namespace_uri(i)) + "\"";
            }
            wrapper += ">";
            wrapper_end = "</" + qualified(t) + ">";
        } else if (t.depth == 1) {
            in_container =
                (sheet && t.is(NS_MAIN_XLSX, "sheetData")) || (document && t.is(NS_MAIN_WORD, "body"));
        } else if (t.depth == 2 && in_container) {
            if (sheet && t.is(NS_MAIN_XLSX, "row")) {
                const auto r = t.attr("r");
                last_row =
                    r && all_digits(trimmed(*r), 7) ? std::stoll(std::string(trimmed(*r))) : last_row + 1;
            } else if (document && t.is(NS_MAIN_WORD, "p")) {
                ++paragraphs;
            }
        }
    }
    void end_element(int depth) override
    {
        if (depth == 1) in_container = false;
    }

    bool sheet = false;
    bool document = false;
    std::string wrapper;
    std::string wrapper_end;
    long long last_row = 0;
    uint64_t paragraphs = 0;

  private:
    static std::string qualified(const XmlStartTag& t)
    {
        return t.prefix.empty() ? std::string(t.local) : std::string(t.prefix) + ":" + std::string(t.local);
    }
    bool in_container = false;
};

// The verdict on each record of a parse, the root's children: whether it may stand in the part,
// and for a row its number. A row must carry its number; its cells, their children and values
// must show none of the faults the salvage's check of a damaged sheet looks for.
class RecordJudge : public XmlStreamHandler
{
  public:
    explicit RecordJudge(bool rows) : rows_(rows) {}

    struct Verdict
    {
        bool sound = true;
        long long row = 0;
    };
    std::vector<Verdict> verdicts;

    void start_element(const XmlStartTag& t) override
    {
        if (t.depth == 1) {
            verdicts.push_back({});
            Verdict& v = verdicts.back();
            if (!rows_) {
                v.sound = t.is(NS_MAIN_WORD, "p");
                return;
            }
            const Fault f = row_fault(TagElement{t}, 0, v.row);
            v.sound = t.attr("r") && !f.any() && !garbled(t);
            last_col_ = 0;
            return;
        }
        if (!rows_ || t.depth < 2 || verdicts.empty()) return;
        Verdict& v = verdicts.back();
        if (garbled(t)) v.sound = false;
        if (t.depth == 2) {
            if (cell_tag_fault(TagElement{t}, v.row, last_col_, type_).any()) v.sound = false;
            children_ = CellChildren{};
        } else if (t.depth == 3) {
            children_.child(TagElement{t});
            in_value_ = t.is(NS_MAIN_XLSX, "v");
            value_.clear();
            value_elements_ = false;
        } else if (in_value_) {
            value_elements_ = true;
        }
    }
    void end_element(int depth) override
    {
        if (!rows_ || verdicts.empty()) return;
        if (depth == 3 && in_value_) {
            children_.value(type_, value_elements_, value_);
            in_value_ = false;
        } else if (depth == 2 && children_.fault()) {
            verdicts.back().sound = false;
        }
    }
    void text(int depth, std::string_view t) override
    {
        if (in_value_ && depth == 4) value_ += t;
    }

  private:
    bool rows_;
    long long last_col_ = 0;
    std::string type_;
    CellChildren children_;
    bool in_value_ = false;
    bool value_elements_ = false;
    std::string value_;
};

// The verdicts on `records` parsed together inside the wrapper; nullopt when the parse fails.
std::optional<std::vector<RecordJudge::Verdict>> judged(const StartReader& start, bool rows,
                                                        const std::vector<std::string_view>& records)
{
    std::string text = start.wrapper;
    for (std::string_view r : records) text += r;
    text += start.wrapper_end;
    RecordJudge judge(rows);
    try {
        XmlMemorySource source(text);
        if (_stream_xml(source, judge).document_type) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (judge.verdicts.size() != records.size()) return std::nullopt;
    return std::move(judge.verdicts);
}

// One tag found by the scan: where it starts and ends, and its qualified name.
struct Tag
{
    enum class Kind { open, close, empty } kind;
    size_t begin;
    size_t end;  // behind its '>'
    std::string_view name;
};

// Calls `on_tag` for each element tag that starts in `data[from, until)` and ends there;
// comments, processing instructions and character data sections are passed over.
template <typename F>
void scan_tags(std::string_view data, size_t from, size_t until, F&& on_tag)
{
    const std::string_view view = data.substr(0, until);
    size_t at = view.find('<', from);
    while (at != kNone) {
        size_t end = kNone;
        auto skip_to = [&](std::string_view mark) {
            const size_t m = view.find(mark, at);
            end = m == kNone ? kNone : m + mark.size();
        };
        if (view.compare(at, 4, "<!--") == 0) {
            skip_to("-->");
        } else if (view.compare(at, 9, "<![CDATA[") == 0) {
            skip_to("]]>");
        } else if (view.compare(at, 2, "<?") == 0) {
            skip_to("?>");
        } else if (view.compare(at, 2, "<!") == 0) {
            skip_to(">");
        } else {
            const bool close = view.compare(at, 2, "</") == 0;
            const size_t name_at = at + (close ? 2 : 1);
            const size_t name_end = view.find_first_of(" \t\r\n/>", name_at);
            if (name_end == kNone) break;
            char quote = 0;
            for (size_t i = name_end; i < view.size(); ++i) {
                const char c = view[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    end = i + 1;
                    break;
                }
            }
            if (end == kNone) break;
            const Tag::Kind kind = close                  ? Tag::Kind::close
                                   : view[end - 2] == '/' ? Tag::Kind::empty
                                                          : Tag::Kind::open;
            on_tag(Tag{kind, at, end, view.substr(name_at, name_end - name_at)});
        }
        if (end == kNone) break;
        at = view.find('<', end);
    }
}

}  // namespace

std::optional<RecordsAfterDamage> records_after_damage(std::string_view data, uint64_t kept, uint64_t from,
                                                       uint64_t until)
{
    until = std::min<uint64_t>(until, data.size());
    if (kept == 0 || kept > data.size() || from >= until || from < kept) return std::nullopt;
    const std::string_view prefix = data.substr(0, kept);
    const std::optional<std::string> end_tags = end_tags_of_open_elements(prefix);
    if (!end_tags) return std::nullopt;
    const std::vector<std::string_view> open = names_in(*end_tags);
    if (open.size() < 2) return std::nullopt;
    StartReader start;
    try {
        const std::string whole = std::string(prefix) + *end_tags;
        XmlMemorySource source(whole);
        if (_stream_xml(source, start).document_type) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string_view container = open[open.size() - 2];
    if (!(start.sheet && local_of(container) == "sheetData") &&
        !(start.document && local_of(container) == "body"))
        return std::nullopt;
    const bool rows = start.sheet;
    const std::string record = std::string(prefix_of(container)) + (rows ? "row" : "p");

    // The end of the sheet's data or the body, and how deep it stands against the search's start:
    // a record stands as deep. A paragraph could stand deeper, in a table or a text box, so
    // without that end none is taken.
    const std::string container_end = "</" + std::string(container) + ">";
    const size_t end_at = data.substr(0, until).find(container_end, from);
    std::optional<long long> depth_of_records;
    if (end_at != kNone) {
        long long d = 0;
        scan_tags(data, from, end_at, [&](const Tag& t) {
            if (t.kind == Tag::Kind::open) ++d;
            if (t.kind == Tag::Kind::close) --d;
        });
        depth_of_records = d;
    }
    if (!rows && !depth_of_records) return std::nullopt;

    std::vector<std::string_view> found;
    {
        long long d = 0;
        size_t open_at = kNone;
        long long open_depth = 0;
        const auto at_depth = [&] { return !depth_of_records || d == *depth_of_records; };
        scan_tags(data, from, end_at == kNone ? until : end_at, [&](const Tag& t) {
            if (t.kind == Tag::Kind::open) {
                if (open_at == kNone && t.name == record && at_depth()) {
                    open_at = t.begin;
                    open_depth = d;
                }
                ++d;
            } else if (t.kind == Tag::Kind::empty) {
                if (open_at == kNone && t.name == record && at_depth())
                    found.push_back(data.substr(t.begin, t.end - t.begin));
            } else {
                --d;
                if (open_at != kNone && d <= open_depth) {
                    if (d == open_depth && t.name == record)
                        found.push_back(data.substr(open_at, t.end - open_at));
                    open_at = kNone;
                }
            }
        });
    }

    RecordsAfterDamage out;
    out.paragraphs = !rows;
    for (size_t i = 0; i + 2 < open.size(); ++i) out.markup += "</" + std::string(open[i]) + ">";
    long long last_row = start.last_row;
    bool any = false;
    const auto take = [&](std::string_view text, const RecordJudge::Verdict& v) {
        if (!v.sound) return;
        // A row numbered at or below the last one kept is skipped: its number or its place is
        // wrong, and the rows behind it may still be sound.
        if (rows && v.row <= last_row) return;
        if (!any) out.first = rows ? static_cast<uint64_t>(v.row) : start.paragraphs + 1;
        any = true;
        if (rows) last_row = v.row;
        out.markup += text;
    };
    for (size_t at = 0; at < found.size(); at += kBatch) {
        const std::vector<std::string_view> batch(
            found.begin() + static_cast<long>(at),
            found.begin() + static_cast<long>(std::min(found.size(), at + kBatch)));
        if (const auto verdicts = judged(start, rows, batch)) {
            for (size_t i = 0; i < batch.size(); ++i) take(batch[i], (*verdicts)[i]);
            continue;
        }
        for (std::string_view one : batch)
            if (const auto verdict = judged(start, rows, {one})) take(one, verdict->front());
    }
    if (!any) return std::nullopt;
    return out;
}

}  // namespace ostrevo
