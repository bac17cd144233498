/*
 * Streams a part back out as text while a pass reads it, turning each event into escaped markup
 * appended to one string. Every start tag goes to the editor first, which fills an ElementEdit;
 * what must wait for the element's end is kept on stacks keyed by depth until end_element comes to
 * it. The start tag is left open until content arrives, which is how an element without content
 * ends as an empty-element tag. Events must therefore arrive properly nested, with the depths of a
 * start and its end equal. apply_plan joins source, editor and writer into one call, and
 * tree_bytes goes through a parsed tree instead.
 */
#include "engine/xml/xml_rewrite.h"

#include <algorithm>

#include "engine/xml/xml_policy.h"

namespace ostrevo {

namespace {

// Appends `s` with the bytes that `escape` names replaced; `escape` gives null for a byte that
// stays. Runs of plain bytes go out at once.
template <typename Escape>
void append_with(std::string& out, std::string_view s, Escape escape)
{
    // Start of the bytes not yet copied out. For "a<b" in text, the hit at i = 1 writes "a" and
    // the reference and moves this to 2, and the append after the loop writes "b".
    size_t plain = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char* replacement = escape(s[i]);
        if (!replacement) continue;
        out.append(s.data() + plain, i - plain);
        out += replacement;
        plain = i + 1;
    }
    out.append(s.data() + plain, s.size() - plain);
}

// A namespace URI as libxml2 quotes it: in double quotes, in single quotes when it holds a
// double quote, and with the double quotes written as references when it holds both. Nothing
// else in it is escaped.
void append_quoted_uri(std::string& out, std::string_view uri)
{
    if (uri.find('"') == std::string_view::npos) {
        out += '"';
        out += uri;
        out += '"';
    } else if (uri.find('\'') == std::string_view::npos) {
        out += '\'';
        out += uri;
        out += '\'';
    } else {
        out += '"';
        append_with(out, uri, [](char c) { return c == '"' ? "&quot;" : nullptr; });
        out += '"';
    }
}

// An empty prefix writes no colon, so the name of an unprefixed element or attribute stands alone.
void append_qualified(std::string& out, std::string_view prefix, std::string_view local)
{
    if (!prefix.empty()) {
        out += prefix;
        out += ':';
    }
    out += local;
}

void append_attribute(std::string& out, std::string_view prefix, std::string_view local,
                      std::string_view value)
{
    out += ' ';
    append_qualified(out, prefix, local);
    out += "=\"";
    append_escaped_attribute(out, value);
    out += '"';
}

}  // namespace

// A carriage return is written as a reference because a parser turns a raw one into a line feed.
// Tabs, line feeds and quotes survive in text and stay raw. Going byte by byte is sound in UTF-8,
// since these ASCII bytes never occur inside a longer sequence.
void append_escaped_text(std::string& out, std::string_view text)
{
    append_with(out, text, [](char c) -> const char* {
        switch (c) {
            case '<':
                return "&lt;";
            case '>':
                return "&gt;";
            case '&':
                return "&amp;";
            case '\r':
                return "&#13;";
            default:
                return nullptr;
        }
    });
}

// Tab and line feed are escaped here, unlike in text, because attribute value normalisation would
// read them back as spaces. The double quote is escaped because append_attribute always delimits
// with it.
void append_escaped_attribute(std::string& out, std::string_view value)
{
    append_with(out, value, [](char c) -> const char* {
        switch (c) {
            case '\n':
                return "&#10;";
            case '\r':
                return "&#13;";
            case '\t':
                return "&#9;";
            case '"':
                return "&quot;";
            case '<':
                return "&lt;";
            case '>':
                return "&gt;";
            case '&':
                return "&amp;";
            default:
                return nullptr;
        }
    });
}

// Does nothing when no tag is open, so whatever writes content can call it first without checking.
void XmlRewriter::close_start_tag()
{
    if (!start_open_) return;
    out_ += '>';
    start_open_ = false;
}

void XmlRewriter::start_element(const XmlStartTag& tag)
{
    // The one ElementEdit is reused for all tags, so each field is emptied before the editor sees
    // it. This also resets the lists moved out of it further down.
    edit_.drop = false;
    edit_.set.clear();
    edit_.set_in.clear();
    edit_.declare.clear();
    edit_.remove.clear();
    edit_.remove_in.clear();
    edit_.copies_after.clear();
    edit_.append.clear();
    edit_.prepend.clear();
    edit_.after.clear();
    // Asked before the skipping test, because PlanEditor counts calls: leaving out the tags inside
    // a dropped element would shift every later edit to the wrong element.
    if (editor_) editor_->start_element(tag, edit_);
    if (skipping()) return;
    drop_text_at_ = -1;
    // Returns before close_start_tag, so a parent whose whole content is dropped still ends as an
    // empty-element tag. The name is not pushed either, and end_element relies on that.
    if (edit_.drop && tag.depth > 0) {
        skip_depth_ = tag.depth;
        return;
    }
    if (tag.depth == 0) {
        out_ += "<?xml version='";
        out_ += tag.xml_version();
        out_ += "' encoding='UTF-8'?>\n";
    }
    close_start_tag();

    // names_ works as a stack in one string. With "a" open and "w:p" starting, it becomes "aw:p"
    // and name_ends_ holds 1 and 4, so the inner name is bytes 1 to 4.
    const size_t name_start = names_.size();
    append_qualified(names_, tag.prefix, tag.local);
    name_ends_.push_back(names_.size());
    out_ += '<';
    out_.append(names_, name_start, std::string::npos);

    const auto declaration = [&](std::string_view prefix, std::string_view uri) {
        // The xml prefix is bound by the XML standard itself and needs no declaration.
        if (prefix == "xml") return;
        if (prefix.empty()) {
            out_ += " xmlns=";
        } else {
            out_ += " xmlns:";
            out_ += prefix;
            out_ += '=';
        }
        append_quoted_uri(out_, uri);
    };
    for (int i = 0; i < tag.namespace_count(); ++i)
        declaration(tag.namespace_prefix(i), tag.namespace_uri(i));
    for (const auto& [prefix, uri] : edit_.declare) declaration(prefix, uri);

    // Marks the edits that found their attribute in the tag; those still unmarked after the loop
    // are written as new attributes.
    std::vector<bool> used(edit_.set.size(), false);
    std::vector<bool> used_in(edit_.set_in.size(), false);
    for (int i = 0; i < tag.attribute_count(); ++i) {
        const std::string_view prefix = tag.attribute_prefix(i);
        const std::string_view local = tag.attribute_local(i);
        // Removal is tested before replacement. An attribute both removed and set thus loses its
        // place, and its new value is written after the remaining ones.
        if (prefix.empty() &&
            std::find(edit_.remove.begin(), edit_.remove.end(), local) != edit_.remove.end())
            continue;
        if (!prefix.empty() &&
            std::any_of(edit_.remove_in.begin(), edit_.remove_in.end(),
                        [&](const auto& r) { return r.second == local && r.first == tag.attribute_uri(i); }))
            continue;
        std::string_view value;
        bool replaced = false;
        if (prefix.empty()) {
            for (size_t k = 0; k < edit_.set.size(); ++k) {
                if (used[k] || edit_.set[k].first != local) continue;
                used[k] = true;
                value = edit_.set[k].second;
                replaced = true;
                break;
            }
        }
        std::string_view written_prefix = prefix;
        if (!prefix.empty()) {
            for (size_t k = 0; k < edit_.set_in.size(); ++k) {
                const NamespacedAttribute& a = edit_.set_in[k];
                // Matching goes by namespace URI and local name, not by prefix, since the same
                // namespace may be bound to another prefix here.
                if (used_in[k] || a.local != local || a.ns != tag.attribute_uri(i)) continue;
                used_in[k] = true;
                value = a.value;
                written_prefix = a.prefix;
                replaced = true;
                break;
            }
        }
        if (!replaced) value = tag.attribute_value(i, scratch_);
        append_attribute(out_, written_prefix, local, value);
    }
    for (size_t k = 0; k < edit_.set.size(); ++k)
        if (!used[k]) append_attribute(out_, {}, edit_.set[k].first, edit_.set[k].second);
    for (size_t k = 0; k < edit_.set_in.size(); ++k)
        if (!used_in[k])
            append_attribute(out_, edit_.set_in[k].prefix, edit_.set_in[k].local, edit_.set_in[k].value);
    start_open_ = true;
    // Pushed only when there is something to write, so end_element compares depths to tell whether
    // the top entry belongs to the element that is ending.
    if (!edit_.copies_after.empty()) copies_.emplace_back(tag.depth, std::move(edit_.copies_after));
    if (!edit_.append.empty()) appends_.emplace_back(tag.depth, std::move(edit_.append));
    if (!edit_.after.empty()) afters_.emplace_back(tag.depth, std::move(edit_.after));
    if (!edit_.prepend.empty()) {
        // Prepended markup is content, so the tag has to be closed before it.
        close_start_tag();
        for (const std::string& markup : edit_.prepend) out_ += markup;
    }
}

void XmlRewriter::end_element(int depth)
{
    if (skipping()) {
        // Ends of elements nested in the dropped one have a greater depth and are passed over.
        // Only the matching end stops the skipping and arms the dropping of the text that follows
        // at the same depth.
        if (depth == skip_depth_) {
            skip_depth_ = -1;
            drop_text_at_ = depth;
        }
        return;
    }
    drop_text_at_ = -1;
    const size_t end = name_ends_.back();
    name_ends_.pop_back();
    const size_t start = name_ends_.empty() ? 0 : name_ends_.back();
    // Comes before the choice of end tag: closing the start tag here makes an otherwise empty
    // element get a full end tag around the appended markup.
    if (!appends_.empty() && appends_.back().first == depth) {
        close_start_tag();
        for (const std::string& markup : appends_.back().second) out_ += markup;
        appends_.pop_back();
    }
    if (start_open_) {
        out_ += "/>";
        start_open_ = false;
    } else {
        out_ += "</";
        out_.append(names_, start, end - start);
        out_ += '>';
    }
    if (!copies_.empty() && copies_.back().first == depth) {
        for (const auto& attributes : copies_.back().second) {
            out_ += '<';
            out_.append(names_, start, end - start);
            for (const auto& [name, value] : attributes) append_attribute(out_, {}, name, value);
            out_ += "/>";
        }
        copies_.pop_back();
    }
    if (!afters_.empty() && afters_.back().first == depth) {
        for (const std::string& markup : afters_.back().second) out_ += markup;
        afters_.pop_back();
    }
    // Cut back only now, because the end tag and the copies both read the name from this buffer.
    names_.resize(start);
}

void XmlRewriter::text(int depth, std::string_view text)
{
    if (skipping() || depth == drop_text_at_) return;
    // Even empty text (an empty CDATA section) is a child: its element gets an end tag.
    close_start_tag();
    append_escaped_text(out_, text);
}

bool XmlRewriter::other_dropped(int depth)
{
    // The editor is asked even inside a dropped element, as its count of comments and instructions
    // must advance there too.
    const bool drop = editor_ && editor_->drop_other();
    if (skipping()) return true;
    // A node that is kept ends the dropping of text begun by an earlier sibling, while a dropped
    // one starts it at its own depth.
    drop_text_at_ = drop ? depth : -1;
    return drop;
}

void XmlRewriter::comment_node(int depth, std::string_view content)
{
    if (other_dropped(depth)) return;
    close_start_tag();
    out_ += "<!--";
    out_ += content;
    out_ += "-->";
}

void XmlRewriter::instruction_node(int depth, std::string_view target, const char* data)
{
    if (other_dropped(depth)) return;
    close_start_tag();
    out_ += "<?";
    out_ += target;
    // Null data writes the target alone, without a trailing space.
    if (data) {
        out_ += ' ';
        out_ += data;
    }
    out_ += "?>";
}

// Only the values are escaped; the qualified name and the attribute names go out as given. A value
// "x<y" is written as "x&lt;y".
std::string empty_element(std::string_view qualified,
                          const std::vector<std::pair<std::string, std::string>>& attributes)
{
    std::string out = "<";
    out += qualified;
    for (const auto& [name, value] : attributes) append_attribute(out, {}, name, value);
    out += "/>";
    return out;
}

std::string apply_plan(XmlByteSource& source, const EditPlan& plan, size_t size_hint)
{
    std::string out;
    // Leaves an eighth plus 64 bytes for growth, so a hint of 8000 reserves 9064. The hint affects
    // only reallocation, not the result.
    out.reserve(size_hint + size_hint / 8 + 64);
    PlanEditor editor(plan);
    XmlRewriter rewriter(out, &editor);
    _stream_xml(source, rewriter);
    return out;
}

std::optional<std::string> tree_bytes(std::string_view bytes)
{
    try {
        return serialize_part(_safe_xml(bytes), bytes.size());
    } catch (const XmlParseError&) {
        // Only a parse failure becomes nullopt; other exceptions, such as running out of memory,
        // pass on to the caller.
        return std::nullopt;
    }
}

}  // namespace ostrevo
