// The search for whole records behind a part's damage. The tags between the search's start and
// the end of the sheet's data or the body are read by a plain scan, backwards from that end, so
// that what stands right inside it is known whatever of the markup before the search's start
// was lost. The records found are parsed in batches, each inside a copy of the root element's
// start tag with its namespace declarations, and one by one where a batch fails.
#include "engine/salvage/records_after_damage.h"

#include <algorithm>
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
                if (first_row == 0) first_row = last_row;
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
    long long first_row = 0;
    uint64_t paragraphs = 0;

  private:
    static std::string qualified(const XmlStartTag& t)
    {
        return t.prefix.empty() ? std::string(t.local) : std::string(t.prefix) + ":" + std::string(t.local);
    }
    bool in_container = false;
};

// What `start`, closed by the end tags of the elements open at its end, tells; `open` gets the
// names of those elements, the innermost first. nullopt when it does not parse.
std::optional<StartReader> read_start(std::string_view start, std::vector<std::string>& open)
{
    const std::optional<std::string> end_tags = end_tags_of_open_elements(start);
    if (!end_tags) return std::nullopt;
    for (std::string_view name : names_in(*end_tags)) open.emplace_back(name);
    StartReader reader;
    try {
        const std::string whole = std::string(start) + *end_tags;
        XmlMemorySource source(whole);
        if (_stream_xml(source, reader).document_type) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return reader;
}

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

// One tag: where it starts and ends, and its qualified name; `other` for a comment, a
// processing instruction or a character data section.
struct Tag
{
    enum class Kind { open, close, empty, other } kind;
    size_t begin;
    size_t end;  // behind its '>'
    std::string_view name;
};

// The tag that starts at `view[at]`, a '<'; nullopt when it does not end in `view`.
std::optional<Tag> tag_at(std::string_view view, size_t at)
{
    const auto other = [&](std::string_view mark) -> std::optional<Tag> {
        const size_t m = view.find(mark, at);
        if (m == kNone) return std::nullopt;
        return Tag{Tag::Kind::other, at, m + mark.size(), {}};
    };
    if (view.compare(at, 4, "<!--") == 0) return other("-->");
    if (view.compare(at, 9, "<![CDATA[") == 0) return other("]]>");
    if (view.compare(at, 2, "<?") == 0) return other("?>");
    if (view.compare(at, 2, "<!") == 0) return other(">");
    const bool close = view.compare(at, 2, "</") == 0;
    const size_t name_at = at + (close ? 2 : 1);
    const size_t name_end = view.find_first_of(" \t\r\n/>", name_at);
    if (name_end == kNone) return std::nullopt;
    char quote = 0;
    for (size_t i = name_end; i < view.size(); ++i) {
        const char c = view[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            const Tag::Kind kind = close                ? Tag::Kind::close
                                   : view[i - 1] == '/' ? Tag::Kind::empty
                                                        : Tag::Kind::open;
            return Tag{kind, at, i + 1, view.substr(name_at, name_end - name_at)};
        }
    }
    return std::nullopt;
}

// The records `record` that stand right inside the element whose end tag starts at `end_at`,
// found by reading the tags before it backwards from there to `from`, each end tag against
// its start tag: where a start tag does not match, the markup is garbled and the search stops
// (`garbled_at` says where). In the order of the data.
std::vector<std::string_view> records_before_end(std::string_view data, size_t from, size_t end_at,
                                                 std::string_view record, size_t& garbled_at)
{
    const std::string_view view = data.substr(0, end_at);
    std::vector<std::string_view> found;
    std::vector<std::string_view> open;  // the end tags read whose start tags are not yet read
    size_t record_end = kNone;
    for (size_t pos = end_at; pos > from;) {
        const size_t at = view.rfind('<', pos - 1);
        if (at == kNone || at < from) break;
        const std::optional<Tag> t = tag_at(view, at);
        if (!t || t->end > pos) {
            garbled_at = at;
            break;
        }
        pos = at;
        if (t->kind == Tag::Kind::close) {
            if (open.empty() && t->name == record) record_end = t->end;
            open.push_back(t->name);
        } else if (t->kind == Tag::Kind::open) {
            if (open.empty() || open.back() != t->name) {
                garbled_at = at;
                break;
            }
            open.pop_back();
            if (open.empty() && record_end != kNone) found.push_back(data.substr(at, record_end - at));
            if (open.empty()) record_end = kNone;
        } else if (t->kind == Tag::Kind::empty && open.empty() && t->name == record) {
            found.push_back(data.substr(at, t->end - at));
        }
    }
    std::reverse(found.begin(), found.end());
    return found;
}

// The records `record` in `data[from, until)` read forwards, for a part whose end is lost: each
// from a start tag to the end tag that closes it. Only rows, which nest in nothing but the
// sheet's data, are searched so.
std::vector<std::string_view> records_in(std::string_view data, size_t from, size_t until,
                                         std::string_view record)
{
    const std::string_view view = data.substr(0, until);
    std::vector<std::string_view> found;
    size_t open_at = kNone;
    long long depth = 0;
    long long open_depth = 0;
    for (size_t at = view.find('<', from); at != kNone;) {
        const std::optional<Tag> t = tag_at(view, at);
        if (!t) break;
        if (t->kind == Tag::Kind::open) {
            if (open_at == kNone && t->name == record) {
                open_at = t->begin;
                open_depth = depth;
            }
            ++depth;
        } else if (t->kind == Tag::Kind::empty) {
            if (open_at == kNone && t->name == record)
                found.push_back(data.substr(t->begin, t->end - t->begin));
        } else if (t->kind == Tag::Kind::close) {
            --depth;
            if (open_at != kNone && depth <= open_depth) {
                if (depth == open_depth && t->name == record)
                    found.push_back(data.substr(open_at, t->end - open_at));
                open_at = kNone;
            }
        }
        at = view.find('<', t->end);
    }
    return found;
}

// The rows `record` in a piece of output read on behind a failure, read forwards: each from
// its start tag to the end tag that closes it, with no other row's start tag in between. The
// bytes not known there make the markup around them unreadable, so no nesting is followed:
// rows stand in nothing but the sheet's data.
std::vector<std::string_view> rows_read_on(std::string_view piece, std::string_view record)
{
    std::vector<std::string_view> found;
    const std::string open = "<" + std::string(record);
    const std::string close = "</" + std::string(record) + ">";
    const auto start_at = [&](size_t from) {
        for (size_t at = piece.find(open, from); at != kNone; at = piece.find(open, at + 1)) {
            const size_t after = at + open.size();
            if (after < piece.size() && std::string_view(" \t\r\n/>").find(piece[after]) != kNone) return at;
        }
        return kNone;
    };
    for (size_t at = start_at(0); at != kNone;) {
        const std::optional<Tag> t = tag_at(piece, at);
        if (!t) {
            at = start_at(at + 1);
            continue;
        }
        if (t->kind == Tag::Kind::empty) {
            found.push_back(piece.substr(at, t->end - at));
            at = start_at(t->end);
            continue;
        }
        const size_t end = piece.find(close, t->end);
        if (end == kNone) break;
        const size_t next = start_at(t->end);
        if (next != kNone && next < end) {
            at = next;
            continue;
        }
        found.push_back(piece.substr(at, end + close.size() - at));
        at = start_at(end + close.size());
    }
    return found;
}

bool holds_unknown(std::string_view text) { return text.find('\0') != kNone; }

// The verdicts on `found`, parsed in batches and one by one where a batch fails.
std::vector<RecordJudge::Verdict> judge_all(const StartReader& start, bool rows,
                                            const std::vector<std::string_view>& found)
{
    std::vector<RecordJudge::Verdict> verdicts;
    for (size_t at = 0; at < found.size(); at += kBatch) {
        const std::vector<std::string_view> batch(
            found.begin() + static_cast<long>(at),
            found.begin() + static_cast<long>(std::min(found.size(), at + kBatch)));
        if (const auto together = judged(start, rows, batch)) {
            verdicts.insert(verdicts.end(), together->begin(), together->end());
            continue;
        }
        for (std::string_view one : batch) {
            const auto alone = judged(start, rows, {one});
            verdicts.push_back(alone ? alone->front() : RecordJudge::Verdict{false, 0});
        }
    }
    return verdicts;
}

// What the search has found so far over the pieces of output it reads.
struct Search
{
    const StartReader& start;
    bool rows;
    std::string record;
    std::string container_end;
    long long last_row;
    RecordsAfterDamage out;
    bool any = false;
    bool ended = false;  // the end of the sheet's data or the body was read
};

// Adds to `s` the records of `piece[from, until)`. In a piece read on behind a failure
// (`read_on`), a byte 0 is not known: a record holding one is no damage but left out, and
// markup made unreadable by one stops the reading back without counting as damage.
void search_piece(Search& s, std::string_view piece, size_t from, size_t until, bool read_on)
{
    const std::string_view data = piece.substr(0, until);
    // The records stand right inside the sheet's data or the body, which is read backwards from
    // its end. A paragraph could stand deeper, in a table or a text box, so without that end none
    // is taken; the rows of a sheet whose end is lost are searched forwards.
    const size_t end_at = data.find(s.container_end, from);
    if (!s.rows && end_at == kNone) return;
    s.ended = end_at != kNone;
    size_t garbled_at = kNone;
    // In output read on, bytes not known break the markup around them, and a reading back would
    // stop at the first: its rows are searched forwards up to the end of the sheet's data.
    std::vector<std::string_view> found =
        read_on && s.rows ? rows_read_on(data.substr(from, end_at == kNone ? kNone : end_at - from), s.record)
        : end_at != kNone ? records_before_end(data, from, end_at, s.record, garbled_at)
                          : records_in(data, from, until, s.record);
    if (read_on) {
        // What the reading back could not make sense of is explained when it holds a byte not known.
        const size_t readable =
            found.empty() ? end_at : static_cast<size_t>(found.front().data() - data.data());
        if (garbled_at != kNone && readable != kNone &&
            holds_unknown(data.substr(garbled_at, readable - garbled_at)))
            garbled_at = kNone;
        found.erase(std::remove_if(found.begin(), found.end(), holds_unknown), found.end());
    }
    std::vector<RecordJudge::Verdict> verdicts = judge_all(s.start, s.rows, found);
    // A row numbered at or below the last one before it is out of place: its number or its place
    // is garbled. A record that is not sound shows more damage, and so does the markup where the
    // backward reading stopped: the records near such a place may be garbled though they seem
    // sound, and only those far enough from it are kept.
    std::vector<size_t> damage;
    if (garbled_at != kNone) damage.push_back(garbled_at);
    long long last_row = s.last_row;
    for (size_t i = 0; i < found.size(); ++i) {
        RecordJudge::Verdict& v = verdicts[i];
        if (v.sound && s.rows && v.row <= last_row) v.sound = false;
        if (v.sound && s.rows) last_row = v.row;
        if (!v.sound) damage.push_back(static_cast<size_t>(found[i].data() - data.data()));
    }
    s.last_row = last_row;
    std::sort(damage.begin(), damage.end());
    const auto near_damage = [&](std::string_view text) {
        const size_t begin = static_cast<size_t>(text.data() - data.data());
        const size_t end = begin + text.size();
        // The first place of damage that this record's end does not lie kDamageLead before.
        const auto it =
            std::lower_bound(damage.begin(), damage.end(), end > kDamageLead ? end - kDamageLead : 0);
        if (it != damage.end() && *it < end + static_cast<size_t>(kDamageLead)) return true;
        return it != damage.begin() && begin < *std::prev(it) + kRecordSearchMargin;
    };
    for (size_t i = 0; i < found.size(); ++i) {
        if (!verdicts[i].sound || near_damage(found[i])) continue;
        if (!s.any) s.out.first = s.rows ? static_cast<uint64_t>(verdicts[i].row) : s.start.paragraphs + 1;
        s.any = true;
        s.out.markup += found[i];
    }
}

}  // namespace

std::optional<FirstRecord> first_record_from(std::string_view start, uint64_t from)
{
    if (from >= start.size()) return std::nullopt;
    // The start up to the last whole record before `from`, and the record it ends in, if any.
    const uint64_t sound = from == 0 ? 0 : whole_record_prefix(start, from);
    std::vector<std::string> open;
    const std::optional<StartReader> before =
        read_start(start.substr(0, static_cast<size_t>(sound ? sound : start.size())), open);
    if (!before || !(before->sheet || before->document)) return std::nullopt;
    const bool rows = before->sheet;
    if (sound == 0) {
        // Everything is behind `from`: the first record of the start.
        if (rows ? before->first_row == 0 : before->paragraphs == 0) return std::nullopt;
        return FirstRecord{rows ? static_cast<uint64_t>(before->first_row) : 1, !rows};
    }
    const std::string_view record = rows ? "row" : "p";
    if (open.size() >= 3 && local_of(open[open.size() - 2]) == (rows ? "sheetData" : "body") &&
        local_of(open[open.size() - 3]) == record)
        return FirstRecord{rows ? static_cast<uint64_t>(before->last_row) : before->paragraphs, !rows};
    // The next record behind the sound start, read from its start tag.
    const std::string prefix =
        open.size() >= 2 ? std::string(prefix_of(open[open.size() - 2])) : std::string();
    const std::string tag = "<" + prefix + std::string(record);
    const std::string_view rest = start.substr(static_cast<size_t>(sound));
    for (size_t at = rest.find(tag); at != kNone; at = rest.find(tag, at + 1)) {
        const size_t after = at + tag.size();
        if (after >= rest.size() || std::string_view(" \t\r\n/>").find(rest[after]) == kNone) continue;
        if (!rows) return FirstRecord{before->paragraphs + 1, true};
        const std::optional<Tag> t = tag_at(rest, at);
        if (!t) return std::nullopt;
        const std::string_view text = rest.substr(at, t->end - at);
        const size_t r = text.find(" r=\"");
        long long number = before->last_row + 1;
        if (r != kNone) {
            const std::string_view digits = text.substr(r + 4, text.find('"', r + 4) - r - 4);
            if (all_digits(digits, 7)) number = std::stoll(std::string(digits));
        }
        return FirstRecord{static_cast<uint64_t>(number), false};
    }
    return std::nullopt;
}

std::optional<RecordsAfterDamage> records_after_damage(std::string_view data, uint64_t kept, uint64_t from,
                                                       uint64_t until,
                                                       const std::vector<std::string_view>& read_on)
{
    until = std::min<uint64_t>(until, data.size());
    if (kept == 0 || kept > data.size() || from < kept || (from >= until && read_on.empty()))
        return std::nullopt;
    std::vector<std::string> open;
    const std::optional<StartReader> read = read_start(data.substr(0, kept), open);
    if (!read || open.size() < 2) return std::nullopt;
    const StartReader& start = *read;
    const std::string_view container = open[open.size() - 2];
    if (!(start.sheet && local_of(container) == "sheetData") &&
        !(start.document && local_of(container) == "body"))
        return std::nullopt;
    const bool rows = start.sheet;
    Search s{start,
             rows,
             std::string(prefix_of(container)) + (rows ? "row" : "p"),
             "</" + std::string(container) + ">",
             start.last_row,
             {},
             false,
             false};
    s.out.paragraphs = !rows;
    for (size_t i = 0; i + 2 < open.size(); ++i) s.out.markup += "</" + std::string(open[i]) + ">";
    if (from < until) search_piece(s, data, static_cast<size_t>(from), static_cast<size_t>(until), false);
    for (std::string_view piece : read_on) {
        if (s.ended) break;
        search_piece(s, piece, 0, piece.size(), true);
    }
    if (!s.any) return std::nullopt;
    return std::move(s.out);
}

}  // namespace ostrevo
