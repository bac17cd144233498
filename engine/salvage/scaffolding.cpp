// The salvage's scaffolding steps that salvage.cpp calls, the part names they turn on, and the
// helpers the files of the scaffolding share.
#include "engine/salvage/scaffolding.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/report.h"
#include "engine/repair/dangling_references.h"
#include "engine/repair/sheet_rewrite.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

namespace scaffolding_detail {

void log_and_act(RepairReport& report, const LogCallback& log, Action action, const std::string& line)
{
    add_action(report, std::move(action));
    _log(log, line);
}

// Two passes run over the bytes: the first reads the root's prefix, the second applies the edits.
// The part is set once a whole result exists, so a false return leaves the stored part as it was.
// Ids in `added` are not compared with those already in the part, so the caller must bring unused
// ones.
bool append_relationships(PartMap& parts, const std::string& rels_part,
                          const std::vector<Relationship>& added)
{
    // The root's prefix, which the relationships added take.
    class RootPrefix : public XmlStreamHandler
    {
      public:
        void start_element(const XmlStartTag& t) override
        {
            if (t.depth == 0) prefix = std::string(t.prefix);
        }
        void end_element(int) override {}
        std::string prefix;
    };
    const auto appended_to = [&](std::string_view bytes) -> std::optional<std::string> {
        RootPrefix root;
        XmlMemorySource pass(bytes);
        if (!passes_whole(pass, root)) return std::nullopt;
        EditPlan plan;
        // A root written "x:Relationships" gets "x:Relationship" children, and an unprefixed root
        // gets the plain name, which the default namespace covers. Either way the new elements
        // fall in the root's namespace.
        const std::string element = root.prefix.empty() ? "Relationship" : root.prefix + ":Relationship";
        for (const Relationship& r : added)
            plan.append(0, empty_element(element, {{"Id", r.id}, {"Type", r.type}, {"Target", r.target}}));
        try {
            XmlMemorySource again(bytes);
            return apply_plan(again, plan, bytes.size());
        } catch (const std::exception&) {
            // A failure to apply the edits counts like a failed read: it does not reach the
            // caller, and the first attempt still falls back to the tree's bytes.
            return std::nullopt;
        }
    };
    if (!parts.contains(rels_part)) return false;
    const std::string& bytes = parts.get(rels_part);
    std::optional<std::string> out = appended_to(bytes);
    // A part the pass cannot read as it is: the bytes its tree writes.
    if (!out)
        if (const std::optional<std::string> tree = tree_bytes(bytes)) out = appended_to(*tree);
    if (!out) return false;
    parts.set(rels_part, std::move(*out));
    return true;
}

}  // namespace scaffolding_detail

using namespace scaffolding_detail;

namespace {

// Expects `from` to be present and `to` to be free; the caller checks both.
void rename_part(PartMap& parts, const std::string& from, const std::string& to)
{
    // Copied out before the removal, since the content has to outlive the entry it came from.
    std::string content = parts.get(from);
    parts.remove(from);
    parts.set(to, std::move(content));
}

// Word: a document without a body gets an empty one, the root's last child, as a rule over the
// document's pass.
void ensure_body(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    const std::string doc_name = "word/document.xml";
    if (!parts.contains(doc_name)) return;
    class BodyReader : public XmlStreamHandler
    {
      public:
        void start_element(const XmlStartTag& t) override
        {
            if (t.depth == 0) {
                // The namespace is checked as well as the name, so a root called "document" in
                // some other vocabulary gets no body.
                document = t.is(NS_MAIN_WORD, "document");
                prefix = std::string(t.prefix);
            } else if (t.depth == 1 && t.is(NS_MAIN_WORD, "body")) {
                body = true;
            }
        }
        void end_element(int) override {}
        bool document = false;
        bool body = false;
        std::string prefix;
    };
    // No value means the bytes could not be read whole; empty corrections mean they were read and
    // need nothing, because the root is not a Word document or already has a body.
    const PartRule rule = [&](XmlByteSource& bytes) -> std::optional<PartCorrections> {
        BodyReader read;
        if (!passes_whole(bytes, read)) return std::nullopt;
        PartCorrections out;
        if (!read.document || read.body) return out;
        // Element 0 is the root. With the prefix "w" the child is written as "w:body", without one
        // as "body".
        out.plan.append(0, empty_element(read.prefix.empty() ? "body" : read.prefix + ":body", {}));
        out.actions.push_back({ActionType::empty_body_added, doc_name, {}});
        return out;
    };
    std::optional<CorrectedPart> fixed = correct_part(parts, doc_name, rule);
    if (!fixed) return;
    parts.set(doc_name, std::move(fixed->bytes));
    // The rule adds its one action together with its one edit, and taking the front action relies
    // on that pairing.
    log_and_act(report, log, std::move(fixed->actions.front()),
                "Dodano pustą treść dokumentu Word: " + doc_name);
}

}  // namespace

// Works through a map from lower-cased names to standard ones. With "word/document.xml" present, a
// part named "word/_rels/Document.xml.rels" lower-cases to the key of
// "word/_rels/document.xml.rels" and is moved to that name.
void adopt_case_shifted_parts(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    // Standard names: the content types, the package relationships and the relationship part
    // of every part present.
    std::map<std::string, std::string> standard;  // lower-cased -> standard name
    standard[ascii_lower(CONTENT_TYPES_PART)] = CONTENT_TYPES_PART;
    standard[ascii_lower(PACKAGE_RELS_PART)] = PACKAGE_RELS_PART;
    for (const std::string& name : parts.names())
        if (!is_folder_entry(name) && !is_relationship_part(name) && name != CONTENT_TYPES_PART)
            standard.emplace(ascii_lower(rels_part_of(name)), rels_part_of(name));
    for (const std::string& name : parts.names()) {
        const auto it = standard.find(ascii_lower(name));
        // Whether the standard name is free is asked anew for each part, so when two parts differ
        // from it only in case, the first takes the name and the second stays as it is.
        if (it == standard.end() || it->second == name || parts.contains(it->second)) continue;
        rename_part(parts, name, it->second);
        log_and_act(report, log, {ActionType::part_adopted, name, {it->second}},
                    "Przyjęto część pod standardową nazwą: " + it->second);
    }
}

void rebuild_main_part(PartMap& parts, const std::string& kind, const std::set<std::string>& source_names,
                       RepairReport& report, const LogCallback& log)
{
    const std::string main = main_part_of(kind);
    // A main part that is present is left alone, even when it is damaged.
    if (parts.contains(main)) return;
    if (kind != "EXCEL") {
        // Without this test a package that never had the part would be given an empty document.
        if (!source_names.count(main)) return;
        parts.set(main, std::string(DECL) + "<w:document xmlns:w=\"" + NS_MAIN_WORD + "\" xmlns:r=\"" +
                            NS_DOC_REL + "\"><w:body/></w:document>");
        log_and_act(report, log, {ActionType::empty_document_rebuilt, main, {}},
                    "Odbudowano pusty dokument Word: " + main);
        return;
    }
    const std::vector<std::string> sheets = numbered_parts(parts, "xl/worksheets/sheet", ".xml");
    // With no worksheet to list there is nothing to build a workbook from, so none is written and
    // no action is recorded.
    if (sheets.empty()) return;
    // The ids the workbook's relationships give the worksheets; a worksheet without one gets a
    // new relationship when that part is there, and its rebuilt form binds it otherwise.
    const std::string rels_part = rels_part_of(main);
    std::optional<ParsedXml> rels = parse_part(parts, rels_part);
    std::map<std::string, std::string> id_of;  // worksheet -> relationship id
    std::set<std::string> ids;
    if (rels) {
        // The ids already in use are collected from the whole part, not just from worksheet
        // relationships, so that a fresh id cannot repeat one that belongs to, say, the styles.
        ids = _relationship_ids(rels->root);
        for (xmlNode* r = rels->root->children; r; r = r->next) {
            const auto id = attr(r, "Id");
            const auto target = attr(r, "Target");
            // An external target names no part of the package, so it cannot bind a worksheet. When
            // several relationships lead to one worksheet, the first keeps it, as emplace does not
            // replace.
            if (r->type == XML_ELEMENT_NODE && id && target && attr(r, "TargetMode") != "External")
                id_of.emplace(_normalize_rel_target(rels_part, *target), *id);
        }
    }
    IdSource fresh(ids);
    std::string entries;
    std::vector<Relationship> added;
    for (size_t i = 0; i < sheets.size(); ++i) {
        std::string id;
        if (const auto it = id_of.find(sheets[i]); it != id_of.end()) {
            id = it->second;
        } else {
            id = fresh.next();
            if (rels) added.push_back({id, std::string(REL) + "worksheet", target_from("xl", sheets[i])});
        }
        // The number is the position in the list, not the one in the part name: if the list holds
        // sheet3.xml and sheet7.xml, they become Arkusz1 and Arkusz2 with sheetId 1 and 2. This
        // keeps names and sheet ids unique.
        const std::string n = std::to_string(i + 1);
        // The id may come from the source's relationship part, so it is escaped before it goes
        // into the markup.
        entries += "<sheet name=\"Arkusz" + n + "\" sheetId=\"" + n + "\" r:id=\"" + escape_attr(id) + "\"/>";
    }
    parts.set(main, std::string(DECL) + "<workbook xmlns=\"" + NS_MAIN_XLSX + "\" xmlns:r=\"" + NS_DOC_REL +
                        "\"><sheets>" + entries + "</sheets></workbook>");
    // `added` stays empty when the relationship part did not parse, so this runs only for one that
    // did.
    if (!added.empty()) append_relationships(parts, rels_part, added);
    log_and_act(report, log, {ActionType::workbook_rebuilt, main, {std::to_string(sheets.size())}},
                "Odbudowano skoroszyt: " + main);
}

void complete_cut_parts(PartMap& parts, const std::set<std::string>& cut, RepairReport& report,
                        const LogCallback& log)
{
    // Each required element, and the elements that stand before it where they are present.
    struct Required
    {
        const char* root;
        const char* element;
        std::vector<const char*> before;
    };
    // Order matters here: "authors" stands before "commentList" so that the latter can find it
    // among the elements already added.
    static const std::vector<Required> required = {
        {"worksheet", "sheetData", {"sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols"}},
        {"comments", "authors", {}},
        {"comments", "commentList", {"authors"}},
    };
    // What a pass reads of the root's children: the root, and each child of the main namespace
    // by its local name, with the place of the last one of each name.
    class ChildReader : public XmlStreamHandler
    {
      public:
        void start_element(const XmlStartTag& t) override
        {
            // Counts each start tag in document order, nested ones included, with the root as 0.
            // The edits address elements by this number, so counting must come before any test on
            // the tag.
            const size_t at = next_++;
            if (t.depth == 0) {
                root_in_main = t.in(NS_MAIN_XLSX);
                root = std::string(t.local);
                prefix = std::string(t.prefix);
            } else if (t.depth == 1 && t.in(NS_MAIN_XLSX)) {
                last[std::string(t.local)] = at;
            }
        }
        void end_element(int) override {}
        bool root_in_main = false;
        std::string root;
        std::string prefix;
        std::map<std::string, size_t> last;

      private:
        size_t next_ = 0;
    };
    for (const std::string& name : cut) {
        // Only markup is completed: a cut picture is kept as it is, never parsed.
        if (!parts.contains(name) || !_is_xml_part(name)) continue;
        // Lives outside the rule because the rule fills it by reference; it is cleared on each run
        // so that a repeated run does not see the elements of an earlier one.
        std::vector<std::string> added;
        const PartRule rule = [&](XmlByteSource& bytes) -> std::optional<PartCorrections> {
            ChildReader read;
            if (!passes_whole(bytes, read)) return std::nullopt;
            PartCorrections out;
            added.clear();
            // Where the elements added so far went: after an element present, or first in the
            // root (kNone).
            size_t anchor_of_added = EditPlan::kNone;
            for (const Required& r : required) {
                if (!read.root_in_main || read.root != r.root || read.last.count(r.element)) continue;
                size_t after = EditPlan::kNone;
                bool after_added = false;
                // Finds the latest predecessor present. With the worksheet at 0, dimension at 1,
                // sheetViews at 2, its sheetView at 3 and sheetFormatPr at 4, `after` ends at 4
                // and sheetData goes behind sheetFormatPr.
                for (const char* b : r.before) {
                    if (const auto it = read.last.find(b); it != read.last.end())
                        if (after == EditPlan::kNone || it->second > after) after = it->second;
                    if (std::find(added.begin(), added.end(), b) != added.end()) after_added = true;
                }
                // One that follows an element added here goes where that one went, after it.
                if (after_added) after = anchor_of_added;
                const std::string markup =
                    empty_element(read.prefix.empty() ? r.element : read.prefix + ":" + r.element, {});
                if (after != EditPlan::kNone)
                    out.plan.insert_after(after, markup);
                else
                    out.plan.prepend(0, markup);
                anchor_of_added = after;
                added.push_back(r.element);
                out.actions.push_back({ActionType::cut_part_completed, name, {r.element}});
            }
            return out;
        };
        std::optional<CorrectedPart> fixed = correct_part(parts, name, rule);
        if (!fixed) continue;
        parts.set(name, std::move(fixed->bytes));
        for (Action& action : fixed->actions)
            log_and_act(report, log, std::move(action), "Uzupełniono uciętą część: " + name);
    }
}

// The order carries meaning: styles are settled first, so that a styles part made here is already
// present when the main part's relationships are rebuilt from the parts. Binding comes last, once
// missing relationship parts have been rebuilt.
void rebuild_scaffolding(PartMap& parts, const std::string& kind, const std::set<std::string>& source_names,
                         const std::set<std::string>& cut, RepairReport& report, const LogCallback& log)
{
    const std::string main = main_part_of(kind);
    settle_styles(parts, kind, source_names, cut, report, log);
    if (kind == "EXCEL") note_date_system(parts, main, report, log);
    rebuild_package_rels(parts, main, report, log);
    rebuild_main_rels(parts, kind, main, report, log);
    bind_kept_parts(parts, kind, main, report, log);
}

// Sheet entries go first, then dangling references through relationships, then references by index
// or id into shared strings, styles and notes.
void drop_references_to_missing_parts(PartMap& parts, const std::string& kind, RepairReport& report,
                                      const LogCallback& log, const KnownSheets* known)
{
    if (kind == "EXCEL") drop_missing_sheets(parts, report, log);
    // The predicate picks the parts to work on: one that `known` shows to refer only to what is
    // held is passed over.
    drop_dangling_references_among(parts, report, log, [&](const std::string& name) {
        return !refers_only_to_held(known, parts, name);
    });
    if (kind == "EXCEL") drop_lost_cell_references(parts, report, log, known);
    if (kind != "EXCEL") {
        drop_lost_note_references(parts, report, log);
        // Comes after the removals, so the check for a body sees the document as they leave it.
        ensure_body(parts, report, log);
    }
}

void drop_references_to_missing_parts(PartMap& parts, const std::string& kind, RepairReport& report,
                                      const LogCallback& log)
{
    // Passes no earlier findings, so nothing is spared on their account.
    drop_references_to_missing_parts(parts, kind, report, log, nullptr);
}

}  // namespace ostrevo
