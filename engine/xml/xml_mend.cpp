#include "engine/xml/xml_mend.h"

#include "engine/xml/kept_prefix.h"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

namespace ostrevo {

namespace {

constexpr size_t npos = std::string_view::npos;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// True when the part's bytes are meant as UTF-8: no byte-order mark of UTF-16, no NUL among
// the first bytes (UTF-16 or UTF-32 without a mark), and an XML declaration that names no other
// encoding. The offsets of the lexical passes are those of such bytes only.
bool meant_as_utf8(std::string_view d)
{
    if (d.starts_with("\xFE\xFF") || d.starts_with("\xFF\xFE")) return false;
    if (d.substr(0, 4).find('\0') != npos) return false;
    if (d.starts_with("\xEF\xBB\xBF")) d.remove_prefix(3);
    if (!d.starts_with("<?xml")) return true;
    const std::string_view decl = d.substr(0, std::min(d.find("?>"), size_t(1024)));
    size_t at = decl.find("encoding");
    if (at == npos) return true;
    at += 8;
    while (at < decl.size() && blank(decl[at])) ++at;
    if (at >= decl.size() || decl[at] != '=') return true;
    ++at;
    while (at < decl.size() && blank(decl[at])) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return true;
    const size_t close = decl.find(decl[at], at + 1);
    if (close == npos) return true;
    const std::string_view name = decl.substr(at + 1, close - at - 1);
    return same_letters(name, "UTF-8") || same_letters(name, "UTF8");
}

// Where the markup that opens at `i` with "<!" or "<?" ends (behind its last byte), or npos.
size_t end_of_other_markup(std::string_view d, size_t i)
{
    auto behind = [&](std::string_view close, size_t from) {
        const size_t at = d.find(close, from);
        return at == npos ? npos : at + close.size();
    };
    if (d.compare(i, 4, "<!--") == 0) return behind("-->", i + 4);
    if (d.compare(i, 9, "<![CDATA[") == 0) return behind("]]>", i + 9);
    if (d.compare(i, 2, "<?") == 0) return behind("?>", i + 2);
    // A declaration, with an internal subset in brackets and quoted literals in it.
    int depth = 0;
    char quote = 0;
    for (size_t k = i + 2; k < d.size(); ++k) {
        const char c = d[k];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            depth = std::max(0, depth - 1);
        } else if (c == '>' && depth == 0) {
            return k + 1;
        }
    }
    return npos;
}

// Reads the start tag at `i` (its '<'). Appends to `drop` the ranges of the attributes that an
// earlier one of the tag names, each with the blanks before it, and to `names` their names;
// returns where the tag ends, or where reading it stopped when it cannot be read to its end
// (nothing is dropped of such a tag).
size_t read_start_tag(std::string_view d, size_t i, std::vector<std::pair<size_t, size_t>>& drop,
                      std::vector<std::string>& names)
{
    size_t k = i + 1;
    while (k < d.size() && !blank(d[k]) && d[k] != '>' && d[k] != '/' && d[k] != '<') ++k;
    std::unordered_set<std::string_view> seen;
    std::vector<std::pair<size_t, size_t>> repeated;
    std::vector<std::string_view> repeated_names;
    while (true) {
        const size_t before = k;
        while (k < d.size() && blank(d[k])) ++k;
        if (k >= d.size() || d[k] == '<') return k;
        if (d[k] == '>' || (d[k] == '/' && k + 1 < d.size() && d[k + 1] == '>')) break;
        if (k == before) return k;  // an attribute must follow blanks
        const size_t name_at = k;
        while (k < d.size() && !blank(d[k]) && d[k] != '=' && d[k] != '>' && d[k] != '/' && d[k] != '<') ++k;
        const std::string_view name = d.substr(name_at, k - name_at);
        while (k < d.size() && blank(d[k])) ++k;
        if (name.empty() || k >= d.size() || d[k] != '=') return k;
        ++k;
        while (k < d.size() && blank(d[k])) ++k;
        if (k >= d.size() || (d[k] != '"' && d[k] != '\'')) return k;
        const size_t close = d.find(d[k], k + 1);
        if (close == npos) return d.size();
        k = close + 1;
        if (!seen.insert(name).second) {
            repeated.emplace_back(before, k);
            repeated_names.push_back(name);
        }
    }
    drop.insert(drop.end(), repeated.begin(), repeated.end());
    for (const std::string_view name : repeated_names)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    return k;
}

// The bytes without the attributes that repeat one before them in their tag.
std::optional<std::string> without_repeated_attributes(std::string_view d, XmlMends& mends)
{
    std::vector<std::pair<size_t, size_t>> drop;
    size_t i = 0;
    while ((i = d.find('<', i)) != npos) {
        if (i + 1 >= d.size()) break;
        const char next = d[i + 1];
        if (next == '!' || next == '?') {
            i = end_of_other_markup(d, i);
            if (i == npos) break;
        } else if (next == '/') {
            i += 2;
        } else {
            i = read_start_tag(d, i, drop, mends.repeated_attributes);
        }
    }
    if (drop.empty()) return std::nullopt;
    std::string out;
    out.reserve(d.size());
    size_t at = 0;
    for (const auto& [from, to] : drop) {
        out.append(d.substr(at, from - at));
        at = to;
    }
    out.append(d.substr(at));
    return out;
}

// The length of the well-formed UTF-8 sequence at `i` (a byte of 0x80 or above), or 0 with
// `bad` set to the length of the ill-formed sequence there, as far as it goes as a start of
// one: the bytes that one U+FFFD replaces.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad)
{
    const auto c = static_cast<unsigned char>(s[i]);
    bad = 1;
    if (c < 0xC2 || c > 0xF4) return 0;
    const size_t tail = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    for (size_t k = 1; k <= tail; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < lo || b > hi) return 0;
        bad = k + 1;
        lo = 0x80;
        hi = 0xBF;
    }
    return tail + 1;
}

std::optional<std::string> with_invalid_utf8_replaced(std::string_view d, XmlMends& mends)
{
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < d.size();) {
        if (static_cast<unsigned char>(d[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t bad = 0;
        if (const size_t len = utf8_sequence(d, i, bad)) {
            i += len;
            continue;
        }
        // A character that the end of a cut part cuts short is no bad byte: the recovering
        // parse ends the part before it.
        if (i + bad == d.size()) break;
        if (out.empty()) out.reserve(d.size() + 16);
        out.append(d.substr(copied, i - copied));
        out.append("\xEF\xBF\xBD");
        ++mends.invalid_sequences;
        i += bad;
        copied = i;
    }
    if (mends.invalid_sequences == 0) return std::nullopt;
    out.append(d.substr(copied));
    return out;
}

}  // namespace

std::optional<std::string> mend_bytes(std::string_view data, XmlMends& mends)
{
    if (!meant_as_utf8(data)) return std::nullopt;
    std::optional<std::string> out = without_repeated_attributes(data, mends);
    const std::string_view bytes = out ? std::string_view(*out) : data;
    if (std::optional<std::string> replaced = with_invalid_utf8_replaced(bytes, mends))
        out = std::move(replaced);
    return out;
}

std::optional<MendedPart> mend_part(std::string_view data)
{
    MendedPart out;
    std::optional<std::string> mended = mend_bytes(data, out.mends);
    const std::string_view bytes = mended ? std::string_view(*mended) : data;
    std::optional<ParsedXml> parsed;
    try {
        parsed = _safe_xml(bytes);
    } catch (const XmlParseError&) {
    }
    if (parsed && !parsed->doc->intSubset && !parsed->doc->extSubset) {
        out.bytes = mended ? std::move(*mended) : std::string(data);
        return out;
    }
    try {
        if (!parsed) {
            parsed = _recover_tree(bytes);
            out.mends.recovered = true;
        }
        std::string written = serialize_part(*parsed, bytes.size(), &out.mends.entities);
        parsed.reset();
        _safe_xml(written);
        out.bytes = std::move(written);
        return out;
    } catch (const XmlParseError&) {
        return std::nullopt;
    }
}

namespace {

thread_local uint64_t bound_in_force = kMaxRecoveredBytes;

// Sees a pass through and nothing else.
class NoHandler : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag&) override {}
    void end_element(int) override {}
};

}  // namespace

uint64_t recovery_bound() { return bound_in_force; }

RecoveryBound::RecoveryBound(uint64_t bytes) : saved_(bound_in_force) { bound_in_force = bytes; }
RecoveryBound::~RecoveryBound() { bound_in_force = saved_; }

LargePartMend mend_large_part(const std::function<std::unique_ptr<XmlByteSource>()>& open)
{
    LargePartMend out;
    // The strict pass builds nothing either and says whether the part fails; where it first
    // fails the push parser tells, which stops reading there.
    try {
        NoHandler none;
        _stream_xml(*open(), none);
        return out;
    } catch (const XmlParseError&) {
    }
    out.fails = true;
    const std::optional<uint64_t> failure = first_markup_error(*open(), true);
    if (!failure || *failure == 0) return out;
    // The bytes before the failure, read again as far as they go.
    std::string data;
    data.resize(static_cast<size_t>(*failure));
    {
        const std::unique_ptr<XmlByteSource> source = open();
        size_t at = 0;
        while (at < data.size()) {
            const size_t n = source->read(data.data() + at, data.size() - at);
            if (n == 0) break;
            at += n;
        }
        data.resize(at);
    }
    const uint64_t kept = whole_record_prefix(data, data.size());
    if (kept == 0) return out;
    data.resize(static_cast<size_t>(kept));
    const std::optional<std::string> end_tags = end_tags_of_open_elements(data);
    if (!end_tags) return out;
    data += *end_tags;
    try {
        XmlMemorySource bytes(data);
        NoHandler none;
        if (_stream_xml(bytes, none).document_type) return out;
    } catch (const std::exception&) {
        return out;
    }
    out.bytes = std::move(data);
    out.kept = kept;
    return out;
}

}  // namespace ostrevo
