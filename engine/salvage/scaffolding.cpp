#include "engine/salvage/scaffolding.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

namespace {

constexpr const char* NS_CT = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr const char* NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char* CT = "application/vnd.openxmlformats-officedocument.";
constexpr const char* DECL = "<?xml version='1.0' encoding='UTF-8'?>\n";
constexpr const char* WORKBOOK_RELS = "xl/_rels/workbook.xml.rels";
constexpr long long kMaxCellFormats = 64000;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

std::string escape_attr(std::string_view s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string extension_of(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return ascii_lower(name.substr(dot + 1));
}

// The target of a relationship from a part in `folder` to `part`.
std::string target_from(const std::string& folder, const std::string& part)
{
    if (folder.empty()) return part;
    if (part.compare(0, folder.size() + 1, folder + "/") == 0) return part.substr(folder.size() + 1);
    return "/" + part;
}

struct Rel
{
    std::string id;
    std::string type;
    std::string target;
};

std::string relationships_xml(const std::vector<Rel>& rels)
{
    std::string s = std::string(DECL) + "<Relationships xmlns=\"" + NS_PKG_REL + "\">";
    for (const Rel& r : rels)
        s += "<Relationship Id=\"" + escape_attr(r.id) + "\" Type=\"" + escape_attr(r.type) + "\" Target=\"" +
             escape_attr(r.target) + "\"/>";
    return s + "</Relationships>";
}

// The content type a known part name needs as an override, or nullopt.
std::optional<std::string> override_type(const std::string& name, const std::string& suffix)
{
    const std::string sml = std::string(CT) + "spreadsheetml.";
    const std::string wml = std::string(CT) + "wordprocessingml.";
    if (name == "xl/workbook.xml") {
        if (suffix == ".xlsm") return "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
        if (suffix == ".xltx") return sml + "template.main+xml";
        if (suffix == ".xltm") return "application/vnd.ms-excel.template.macroEnabled.main+xml";
        return sml + "sheet.main+xml";
    }
    if (name == "word/document.xml") {
        if (suffix == ".docm") return "application/vnd.ms-word.document.macroEnabled.main+xml";
        if (suffix == ".dotx") return wml + "template.main+xml";
        if (suffix == ".dotm") return "application/vnd.ms-word.template.macroEnabledTemplate.main+xml";
        return wml + "document.main+xml";
    }
    static const std::map<std::string, std::string> exact = {
        {"xl/styles.xml", sml + "styles+xml"},
        {"xl/sharedStrings.xml", sml + "sharedStrings+xml"},
        {"xl/calcChain.xml", sml + "calcChain+xml"},
        {"xl/connections.xml", sml + "connections+xml"},
        {"xl/vbaProject.bin", "application/vnd.ms-office.vbaProject"},
        {"word/vbaProject.bin", "application/vnd.ms-office.vbaProject"},
        {"word/styles.xml", wml + "styles+xml"},
        {"word/settings.xml", wml + "settings+xml"},
        {"word/webSettings.xml", wml + "webSettings+xml"},
        {"word/fontTable.xml", wml + "fontTable+xml"},
        {"word/numbering.xml", wml + "numbering+xml"},
        {"word/footnotes.xml", wml + "footnotes+xml"},
        {"word/endnotes.xml", wml + "endnotes+xml"},
        {"word/comments.xml", wml + "comments+xml"},
        {"docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"},
        {"docProps/app.xml", std::string(CT) + "extended-properties+xml"},
        {"docProps/custom.xml", std::string(CT) + "custom-properties+xml"},
    };
    if (auto it = exact.find(name); it != exact.end()) return it->second;
    struct Numbered
    {
        const char* prefix;
        const char* suffix;
        std::string type;
    };
    static const std::vector<Numbered> numbered = {
        {"xl/worksheets/sheet", ".xml", sml + "worksheet+xml"},
        {"xl/chartsheets/sheet", ".xml", sml + "chartsheet+xml"},
        {"xl/tables/table", ".xml", sml + "table+xml"},
        {"xl/comments", ".xml", sml + "comments+xml"},
        {"xl/pivotTables/pivotTable", ".xml", sml + "pivotTable+xml"},
        {"xl/pivotCache/pivotCacheDefinition", ".xml", sml + "pivotCacheDefinition+xml"},
        {"xl/pivotCache/pivotCacheRecords", ".xml", sml + "pivotCacheRecords+xml"},
        {"xl/externalLinks/externalLink", ".xml", sml + "externalLink+xml"},
        {"xl/queryTables/queryTable", ".xml", sml + "queryTable+xml"},
        {"xl/printerSettings/printerSettings", ".bin", sml + "printerSettings"},
        {"xl/theme/theme", ".xml", std::string(CT) + "theme+xml"},
        {"xl/drawings/drawing", ".xml", std::string(CT) + "drawing+xml"},
        {"xl/charts/chart", ".xml", std::string(CT) + "drawingml.chart+xml"},
        {"word/header", ".xml", wml + "header+xml"},
        {"word/footer", ".xml", wml + "footer+xml"},
        {"word/theme/theme", ".xml", std::string(CT) + "theme+xml"},
        {"word/charts/chart", ".xml", std::string(CT) + "drawingml.chart+xml"},
        {"customXml/itemProps", ".xml", std::string(CT) + "customXmlProperties+xml"},
    };
    for (const Numbered& n : numbered)
        if (is_numbered_part(name, n.prefix, n.suffix)) return n.type;
    return std::nullopt;
}

// The default content type of an extension (lower case).
std::string default_type(const std::string& ext)
{
    static const std::map<std::string, std::string> types = {
        {"rels", "application/vnd.openxmlformats-package.relationships+xml"},
        {"xml", "application/xml"},
        {"png", "image/png"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"jpe", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"emf", "image/x-emf"},
        {"wmf", "image/x-wmf"},
        {"svg", "image/svg+xml"},
        {"wdp", "image/vnd.ms-photo"},
        {"vml", std::string(CT) + "vmlDrawing"},
        {"bin", std::string(CT) + "oleObject"},
        {"xlsx", std::string(CT) + "spreadsheetml.sheet"},
        {"docx", std::string(CT) + "wordprocessingml.document"},
        {"pptx", std::string(CT) + "presentationml.presentation"},
        {"odttf", std::string(CT) + "obfuscatedFont"},
    };
    auto it = types.find(ext);
    return it != types.end() ? it->second : "application/octet-stream";
}

bool is_folder_entry(const std::string& name) { return !name.empty() && name.back() == '/'; }

// Every value of an attribute in the relationships namespace within the tree.
std::set<std::string> ids_used_in(xmlNode* root)
{
    std::set<std::string> ids;
    auto visit = [&](xmlNode* node) {
        for (xmlAttr* a = node->properties; a; a = a->next)
            if (a->ns && a->ns->href &&
                std::strcmp(reinterpret_cast<const char*>(a->ns->href), NS_DOC_REL) == 0) {
                xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
                if (v) ids.insert(reinterpret_cast<const char*>(v));
                xmlFree(v);
            }
    };
    visit(root);
    for_each_descendant_element(root, visit);
    return ids;
}

// Hands out ids "rId1", "rId2" and so on that are not in `taken`.
class IdSource
{
  public:
    explicit IdSource(std::set<std::string> taken) : taken_(std::move(taken)) {}
    std::string next()
    {
        std::string id;
        do id = "rId" + std::to_string(++n_);
        while (taken_.count(id));
        taken_.insert(id);
        return id;
    }
    void take(const std::string& id) { taken_.insert(id); }

  private:
    std::set<std::string> taken_;
    unsigned n_ = 0;
};

std::optional<ParsedXml> parse_part(const PartMap& parts, const std::string& name)
{
    if (!parts.contains(name)) return std::nullopt;
    try {
        return _safe_xml(parts.get(name));
    } catch (const XmlParseError&) {
        return std::nullopt;
    }
}

// Numbered parts `prefix`N`suffix` present, in the order of their numbers.
std::vector<std::string> numbered_parts(const PartMap& parts, const std::string& prefix,
                                        const std::string& suffix)
{
    std::vector<std::pair<unsigned long long, std::string>> found;
    for (const std::string& name : parts.names())
        if (is_numbered_part(name, prefix, suffix)) {
            const std::string digits =
                name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
            found.emplace_back(digits.size() > 18 ? ~0ull : std::stoull(digits), name);
        }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

// The internal relationships of a relationship part: id -> resolved target.
std::map<std::string, std::string> relationship_targets(const PartMap& parts, const std::string& rels_part)
{
    std::map<std::string, std::string> out;
    std::optional<ParsedXml> rels = parse_part(parts, rels_part);
    if (!rels) return out;
    for (xmlNode* r = rels->root->children; r; r = r->next) {
        if (r->type != XML_ELEMENT_NODE) continue;
        const auto id = attr(r, "Id");
        const auto target = attr(r, "Target");
        if (!id || !target || target->empty()) continue;
        if (attr(r, "TargetMode") == "External") {
            out[*id] = "";
            continue;
        }
        out[*id] = _normalize_rel_target(rels_part, *target);
    }
    return out;
}

void log_and_act(RepairReport& report, const LogCallback& log, const std::string& action,
                 const std::string& line)
{
    report.repaired_actions.push_back(action);
    _log(log, line);
}

void rename_part(PartMap& parts, const std::string& from, const std::string& to)
{
    std::string content = parts.get(from);
    parts.remove(from);
    parts.set(to, std::move(content));
}

// The largest cell format index the worksheets use, found by a plain text search for the
// style attributes of cells, rows and columns.
long long largest_style_index(const PartMap& parts)
{
    long long best = 0;
    for (const auto& [name, data] : parts.items()) {
        if (!is_numbered_part(name, "xl/worksheets/sheet", ".xml")) continue;
        for (const char* key : {" s=\"", " style=\""}) {
            const size_t key_len = std::strlen(key);
            for (size_t at = data.find(key); at != std::string::npos; at = data.find(key, at + key_len)) {
                long long v = 0;
                size_t i = at + key_len;
                while (i < data.size() && data[i] >= '0' && data[i] <= '9' && v < kMaxCellFormats)
                    v = v * 10 + (data[i++] - '0');
                best = std::max(best, std::min(v, kMaxCellFormats - 1));
            }
        }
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

std::string minimal_word_styles()
{
    return std::string(DECL) + "<w:styles xmlns:w=\"" + NS_MAIN_WORD + "\"/>";
}

void rebuild_package_rels(PartMap& parts, const std::string& main, RepairReport& report,
                          const LogCallback& log)
{
    if (parts.contains(PACKAGE_RELS_PART) || !parts.contains(main)) return;
    std::vector<Rel> rels = {{"rId1", std::string(REL) + "officeDocument", main}};
    const std::vector<std::pair<const char*, std::string>> props = {
        {"docProps/core.xml",
         "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"},
        {"docProps/app.xml", std::string(REL) + "extended-properties"},
        {"docProps/custom.xml", std::string(REL) + "custom-properties"},
    };
    for (const auto& [part, type] : props)
        if (parts.contains(part)) rels.push_back({"rId" + std::to_string(rels.size() + 1), type, part});
    parts.set(PACKAGE_RELS_PART, relationships_xml(rels));
    log_and_act(report, log, std::string("Odbudowano brakującą część: ") + PACKAGE_RELS_PART,
                std::string("Odbudowano relacje pakietu: ") + PACKAGE_RELS_PART);
}

// The relationships of a workbook rebuilt from its sheet entries and the parts present: the
// n-th sheet entry keeps its id and gets the n-th worksheet part (by number), or the part
// numbered n when the counts differ; the other parts get ids of their own.
std::vector<Rel> workbook_relationships(const PartMap& parts, xmlNode* workbook)
{
    std::vector<std::string> sheet_ids;
    for (xmlNode* s = workbook->children; s; s = s->next)
        if (is_element(s, NS_MAIN_XLSX, "sheets"))
            for (xmlNode* e = s->children; e; e = e->next)
                if (is_element(e, NS_MAIN_XLSX, "sheet"))
                    sheet_ids.push_back(attr_ns(e, "id", NS_DOC_REL).value_or(""));
    IdSource ids(ids_used_in(workbook));
    std::vector<Rel> rels;
    const std::vector<std::string> sheets = numbered_parts(parts, "xl/worksheets/sheet", ".xml");
    std::set<std::string> bound;
    for (size_t i = 0; i < sheet_ids.size(); ++i) {
        if (sheet_ids[i].empty()) continue;
        std::string part;
        if (sheets.size() == sheet_ids.size())
            part = sheets[i];
        else if (parts.contains("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"))
            part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
        if (part.empty() || bound.count(part)) continue;
        bound.insert(part);
        rels.push_back({sheet_ids[i], std::string(REL) + "worksheet", target_from("xl", part)});
    }
    const std::vector<std::pair<std::string, std::string>> others = {
        {"xl/theme/theme1.xml", std::string(REL) + "theme"},
        {"xl/styles.xml", std::string(REL) + "styles"},
        {"xl/sharedStrings.xml", std::string(REL) + "sharedStrings"},
        {"xl/connections.xml", std::string(REL) + "connections"},
        {"xl/vbaProject.bin", "http://schemas.microsoft.com/office/2006/relationships/vbaProject"},
    };
    for (const auto& [part, type] : others)
        if (parts.contains(part)) rels.push_back({ids.next(), type, target_from("xl", part)});
    return rels;
}

std::vector<Rel> document_relationships(const PartMap& parts, xmlNode* document)
{
    IdSource ids(ids_used_in(document));
    std::vector<Rel> rels;
    const std::vector<std::pair<std::string, std::string>> single = {
        {"word/styles.xml", "styles"},           {"word/settings.xml", "settings"},
        {"word/webSettings.xml", "webSettings"}, {"word/fontTable.xml", "fontTable"},
        {"word/numbering.xml", "numbering"},     {"word/footnotes.xml", "footnotes"},
        {"word/endnotes.xml", "endnotes"},       {"word/comments.xml", "comments"},
        {"word/theme/theme1.xml", "theme"},
    };
    for (const auto& [part, type] : single)
        if (parts.contains(part))
            rels.push_back({ids.next(), std::string(REL) + type, target_from("word", part)});
    for (const char* kind : {"header", "footer"})
        for (const std::string& part : numbered_parts(parts, std::string("word/") + kind, ".xml"))
            rels.push_back({ids.next(), std::string(REL) + kind, target_from("word", part)});
    for (const std::string& name : parts.names())
        if (name.compare(0, 11, "word/media/") == 0 && !is_folder_entry(name))
            rels.push_back({ids.next(), std::string(REL) + "image", target_from("word", name)});
    return rels;
}

void rebuild_main_rels(PartMap& parts, const std::string& kind, const std::string& main, RepairReport& report,
                       const LogCallback& log)
{
    const std::string rels_part = rels_part_of(main);
    if (parts.contains(rels_part)) return;
    std::optional<ParsedXml> parsed = parse_part(parts, main);
    if (!parsed) return;
    const std::vector<Rel> rels = kind == "EXCEL" ? workbook_relationships(parts, parsed->root)
                                                  : document_relationships(parts, parsed->root);
    parts.set(rels_part, relationships_xml(rels));
    log_and_act(report, log, "Odbudowano brakującą część: " + rels_part, "Odbudowano relacje: " + rels_part);
}

void replace_lost_styles(PartMap& parts, const std::string& kind, const std::set<std::string>& source_names,
                         RepairReport& report, const LogCallback& log)
{
    const std::string styles = kind == "EXCEL" ? "xl/styles.xml" : "word/styles.xml";
    if (parts.contains(styles) || !source_names.count(styles)) return;
    parts.set(styles,
              kind == "EXCEL" ? minimal_excel_styles(largest_style_index(parts)) : minimal_word_styles());
    log_and_act(report, log, "Zastąpiono nieczytelne style minimalnymi: " + styles,
                "Zastąpiono style minimalnymi: " + styles);
}

// Excel: sheet entries whose relationship or part is gone leave the workbook, and with them
// the defined names that belong to them or refer to them.
void drop_missing_sheets(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    const std::string wb_name = "xl/workbook.xml";
    std::optional<ParsedXml> wb = parse_part(parts, wb_name);
    if (!wb || !parts.contains(WORKBOOK_RELS)) return;
    const std::map<std::string, std::string> targets = relationship_targets(parts, WORKBOOK_RELS);

    if (!is_element(wb->root, NS_MAIN_XLSX, "workbook")) return;
    xmlNode* sheets = nullptr;
    for (xmlNode* s = wb->root->children; s; s = s->next)
        if (is_element(s, NS_MAIN_XLSX, "sheets")) sheets = s;
    std::vector<std::string> actions;
    if (!sheets) {
        // A workbook cut before its sheet list gets one, where the list stands in a workbook.
        xmlNode* after = nullptr;
        for (xmlNode* c = wb->root->children; c; c = c->next)
            for (const char* name :
                 {"fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews"})
                if (is_element(c, NS_MAIN_XLSX, name)) after = c;
        sheets = xmlNewDocNode(wb->doc.get(), wb->root->ns, X("sheets"), nullptr);
        if (after)
            xmlAddNextSibling(after, sheets);
        else if (wb->root->children)
            xmlAddPrevSibling(wb->root->children, sheets);
        else
            xmlAddChild(wb->root, sheets);
    }
    std::vector<xmlNode*> entries;
    for (xmlNode* e = sheets->children; e; e = e->next)
        if (is_element(e, NS_MAIN_XLSX, "sheet")) entries.push_back(e);
    if (entries.empty()) {
        // An entry without a relationship, which the binding below ties to a worksheet.
        xmlNode* entry = xmlNewChild(sheets, wb->root->ns, X("sheet"), nullptr);
        xmlNewProp(entry, X("name"), X("Arkusz1"));
        xmlNewProp(entry, X("sheetId"), X("1"));
        entries.push_back(entry);
        actions.push_back("Dodano do skoroszytu pozycję arkusza: Arkusz1");
    }
    std::vector<bool> gone(entries.size(), false);
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto id = attr_ns(entries[i], "id", NS_DOC_REL);
        const auto it = id ? targets.find(*id) : targets.end();
        gone[i] = it == targets.end() || it->second.empty() || !parts.contains(it->second);
        if (!gone[i]) ++kept;
    }
    if (kept == entries.size()) return;

    std::vector<std::string> lines;
    if (kept == 0 && !entries.empty()) {
        // A workbook needs a sheet: the first entry stays, bound to the first worksheet part
        // present or to a new empty worksheet.
        std::vector<std::string> present = numbered_parts(parts, "xl/worksheets/sheet", ".xml");
        std::string part;
        if (!present.empty()) {
            part = present.front();
            actions.push_back("Powiązano arkusz " + attr(entries[0], "name").value_or("") + " z częścią " +
                              part);
        } else {
            part = "xl/worksheets/sheet1.xml";
            parts.set(part, std::string(DECL) + "<worksheet xmlns=\"" + NS_MAIN_XLSX +
                                "\"><sheetData/></worksheet>");
            actions.push_back("Utworzono pusty arkusz w miejsce utraconych: " + part);
        }
        // A relationship the workbook already has to that part serves; otherwise one is added.
        std::string id;
        for (const auto& [rid, target] : targets)
            if (target == part) id = rid;
        if (id.empty()) {
            std::optional<ParsedXml> rels = parse_part(parts, WORKBOOK_RELS);
            if (!rels) return;
            IdSource ids(_relationship_ids(rels->root));
            id = attr_ns(entries[0], "id", NS_DOC_REL).value_or("");
            if (id.empty() || targets.count(id)) id = ids.next();
            xmlNode* rel = xmlNewChild(rels->root, rels->root->ns, X("Relationship"), nullptr);
            xmlNewProp(rel, X("Id"), X(id.c_str()));
            xmlNewProp(rel, X("Type"), X((std::string(REL) + "worksheet").c_str()));
            xmlNewProp(rel, X("Target"), X(target_from("xl", part).c_str()));
            parts.set(WORKBOOK_RELS, serialize_part(*rels));
            lines.push_back("Odbudowano relacje: " + std::string(WORKBOOK_RELS));
        }
        xmlNs* r_ns = xmlSearchNsByHref(wb->doc.get(), entries[0], X(NS_DOC_REL));
        if (!r_ns) r_ns = xmlNewNs(wb->root, X(NS_DOC_REL), X("r"));
        xmlSetNsProp(entries[0], r_ns, X("id"), X(id.c_str()));
        gone[0] = false;
    }

    std::vector<std::string> removed_names;
    std::vector<long long> new_index(entries.size(), -1);
    long long next = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!gone[i]) {
            new_index[i] = next++;
            continue;
        }
        const std::string name = attr(entries[i], "name").value_or("");
        removed_names.push_back(name);
        actions.push_back("Usunięto ze skoroszytu arkusz bez części: " + name);
        remove_with_following_text(entries[i]);
    }

    // Defined names of a removed sheet, or whose formula refers to one, go; the sheet index
    // of the others follows the remaining sheets.
    auto refers_to_removed = [&](const std::string& formula) {
        for (const std::string& sheet : removed_names) {
            if (sheet.empty()) continue;
            std::string quoted = "'";
            for (char c : sheet) quoted += c == '\'' ? std::string("''") : std::string(1, c);
            if (formula.find(quoted + "'!") != std::string::npos ||
                formula.find(sheet + "!") != std::string::npos)
                return true;
        }
        return false;
    };
    for (xmlNode* s = wb->root->children; s; s = s->next) {
        if (!is_element(s, NS_MAIN_XLSX, "definedNames")) continue;
        std::vector<xmlNode*> names;
        for (xmlNode* d = s->children; d; d = d->next)
            if (is_element(d, NS_MAIN_XLSX, "definedName")) names.push_back(d);
        for (xmlNode* d : names) {
            bool drop = refers_to_removed(leading_text(d));
            if (const auto local = attr(d, "localSheetId")) {
                const auto index = read_declared_count(*local);
                if (index && *index >= 0 && static_cast<size_t>(*index) < entries.size()) {
                    if (new_index[*index] < 0)
                        drop = true;
                    else
                        set_attr(d, "localSheetId", std::to_string(new_index[*index]));
                }
            }
            if (!drop) continue;
            actions.push_back("Usunięto nazwę zdefiniowaną usuniętego arkusza: " +
                              attr(d, "name").value_or(""));
            remove_with_following_text(d);
        }
    }
    // The views name sheets by position; one beyond the remaining sheets points to the first.
    for (xmlNode* v = wb->root->children; v; v = v->next) {
        if (!is_element(v, NS_MAIN_XLSX, "bookViews")) continue;
        for (xmlNode* w = v->children; w; w = w->next) {
            if (!is_element(w, NS_MAIN_XLSX, "workbookView")) continue;
            for (const char* key : {"activeTab", "firstSheet"}) {
                const auto value = attr(w, key);
                if (!value) continue;
                const auto index = read_declared_count(*value);
                if (!index || *index >= next) set_attr(w, key, "0");
            }
        }
    }
    parts.set(wb_name, serialize_part(*wb));
    for (const std::string& a : actions) report.repaired_actions.push_back(a);
    for (const std::string& l : lines) _log(log, l);
    _log(log, "Usunięto odwołania do brakujących arkuszy: " + wb_name);
}

// Elements that are nothing but a pointer through a relationship: without it they go whole.
// Any other attribute in the relationships namespace that names no relationship is dropped
// from its element, which stays.
bool is_pointer_element(const xmlNode* node)
{
    static const std::set<std::string> sheet = {"drawing",   "legacyDrawing", "legacyDrawingHF",
                                                "picture",   "tablePart",     "externalReference",
                                                "pivotCache"};
    static const std::set<std::string> word = {"headerReference", "footerReference"};
    if (!node->ns || !node->ns->href) return false;
    const std::string local = reinterpret_cast<const char*>(node->name);
    const char* ns = reinterpret_cast<const char*>(node->ns->href);
    if (std::strcmp(ns, NS_MAIN_XLSX) == 0) return sheet.count(local) != 0;
    if (std::strcmp(ns, NS_MAIN_WORD) == 0) return word.count(local) != 0;
    return false;
}

// References from one part through relationships that its relationship part does not hold
// (after the pruning: relationships to parts that are gone). Returns the actions; changes
// the tree.
std::vector<std::string> drop_dangling_references(const PartMap& parts, const std::string& part,
                                                  ParsedXml& parsed)
{
    std::set<std::string> ids;
    if (std::optional<ParsedXml> rels = parse_part(parts, rels_part_of(part)))
        ids = _relationship_ids(rels->root);
    std::vector<xmlNode*> whole;
    std::vector<xmlAttr*> single;
    auto visit = [&](xmlNode* node) {
        for (xmlAttr* a = node->properties; a; a = a->next) {
            if (!a->ns || !a->ns->href ||
                std::strcmp(reinterpret_cast<const char*>(a->ns->href), NS_DOC_REL) != 0)
                continue;
            xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
            const bool known = v && ids.count(reinterpret_cast<const char*>(v));
            xmlFree(v);
            if (known) continue;
            if (is_pointer_element(node)) {
                whole.push_back(node);
                return;
            }
            single.push_back(a);
        }
    };
    for_each_descendant_element(parsed.root, visit);
    std::vector<std::string> actions;
    auto describe = [&](const xmlNode* node, const xmlAttr* a) {
        xmlChar* v = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
        const std::string id = v ? reinterpret_cast<const char*>(v) : "";
        xmlFree(v);
        return "Usunięto odwołanie do brakującej części: " + part + " (" +
               reinterpret_cast<const char*>(node->name) + " " + id + ")";
    };
    for (xmlAttr* a : single) {
        actions.push_back(describe(a->parent, a));
        xmlRemoveProp(a);
    }
    for (xmlNode* node : whole) {
        for (xmlAttr* a = node->properties; a; a = a->next)
            if (a->ns && a->ns->href &&
                std::strcmp(reinterpret_cast<const char*>(a->ns->href), NS_DOC_REL) == 0) {
                actions.push_back(describe(node, a));
                break;
            }
        xmlNode* parent = node->parent;
        remove_with_following_text(node);
        // A collection left without members goes too; one that keeps some counts them anew.
        if (parent && parent != parsed.root && child_count(parent) == 0) {
            remove_with_following_text(parent);
        } else if (parent && attr(parent, "count")) {
            set_attr(parent, "count", std::to_string(child_count(parent)));
        }
    }
    return actions;
}

void drop_dangling_references(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    for (const std::string& name : parts.names()) {
        if (!_is_xml_part(name) || is_relationship_part(name) || name == CONTENT_TYPES_PART) continue;
        // Only a part that declares the relationships namespace can refer through one.
        if (parts.get(name).find(NS_DOC_REL) == std::string::npos) continue;
        std::optional<ParsedXml> parsed = parse_part(parts, name);
        if (!parsed) continue;
        const std::vector<std::string> actions = drop_dangling_references(parts, name, *parsed);
        if (actions.empty()) continue;
        parts.set(name, serialize_part(*parsed));
        for (const std::string& a : actions) report.repaired_actions.push_back(a);
        _log(log, "Usunięto odwołania do brakujących części: " + name);
    }
}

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
std::optional<long long> read_index(const std::string& text)
{
    const auto v = read_declared_count(text);
    if (!v || *v < 0) return std::nullopt;
    return v;
}

// Excel: cells that name a shared string or a cell format beyond what the shared-string and
// style parts hold (cut short, or gone) lose that reference: the value of such a string cell
// and the format index go, the cell stays. Rows and columns lose a format index so too.
void drop_lost_cell_references(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    long long strings = 0;
    if (parts.contains("xl/sharedStrings.xml")) {
        std::optional<ParsedXml> sst = parse_part(parts, "xl/sharedStrings.xml");
        if (!sst) return;
        strings = members_of(sst->root, nullptr, "si").value_or(0);
    }
    std::optional<long long> formats;
    if (std::optional<ParsedXml> styles = parse_part(parts, "xl/styles.xml"))
        formats = members_of(styles->root, "cellXfs", "xf");

    for (const std::string& name : parts.names()) {
        if (!is_numbered_part(name, "xl/worksheets/sheet", ".xml")) continue;
        std::optional<ParsedXml> sheet = parse_part(parts, name);
        if (!sheet) continue;
        long long lost_strings = 0;
        long long lost_formats = 0;
        std::vector<xmlNode*> values;
        auto check_format = [&](xmlNode* node, const char* key) {
            if (!formats) return;
            const auto value = attr(node, key);
            if (!value) return;
            const auto index = read_index(*value);
            if (index && *index < std::max<long long>(*formats, 1)) return;
            xmlUnsetProp(node, X(key));
            ++lost_formats;
        };
        for_each_descendant_element(sheet->root, [&](xmlNode* node) {
            if (is_element(node, NS_MAIN_XLSX, "row")) check_format(node, "s");
            if (is_element(node, NS_MAIN_XLSX, "col")) check_format(node, "style");
            if (!is_element(node, NS_MAIN_XLSX, "c")) return;
            check_format(node, "s");
            if (attr(node, "t") != "s") return;
            for (xmlNode* v = node->children; v; v = v->next) {
                if (!is_element(v, NS_MAIN_XLSX, "v")) continue;
                const auto index = read_index(leading_text(v));
                if (index && *index < strings) return;
                values.push_back(v);
                ++lost_strings;
                return;
            }
        });
        for (xmlNode* v : values) {
            xmlUnsetProp(v->parent, X("t"));
            remove_with_following_text(v);
        }
        if (!lost_strings && !lost_formats) continue;
        parts.set(name, serialize_part(*sheet));
        if (lost_strings)
            report.repaired_actions.push_back("Usunięto wartości komórek wskazujące utracone teksty: " +
                                              name + " (" + std::to_string(lost_strings) + ")");
        if (lost_formats)
            report.repaired_actions.push_back("Usunięto odwołania do utraconych formatów komórek: " + name +
                                              " (" + std::to_string(lost_formats) + ")");
        _log(log, "Oczyszczono odwołania komórek arkusza: " + name);
    }
}

// Word: a document without a body gets an empty one.
void ensure_body(PartMap& parts, RepairReport& report, const LogCallback& log)
{
    const std::string doc_name = "word/document.xml";
    std::optional<ParsedXml> doc = parse_part(parts, doc_name);
    if (!doc || !is_element(doc->root, NS_MAIN_WORD, "document")) return;
    for (xmlNode* c = doc->root->children; c; c = c->next)
        if (is_element(c, NS_MAIN_WORD, "body")) return;
    xmlNewChild(doc->root, doc->root->ns, X("body"), nullptr);
    parts.set(doc_name, serialize_part(*doc));
    log_and_act(report, log, "Dodano pustą treść dokumentu: " + doc_name,
                "Dodano pustą treść dokumentu Word: " + doc_name);
}

std::string content_types_xml(const PartMap& parts, const std::string& suffix)
{
    std::map<std::string, std::string> defaults = {{"rels", default_type("rels")},
                                                   {"xml", default_type("xml")}};
    std::string overrides;
    for (const std::string& name : parts.names()) {
        if (is_folder_entry(name) || name == CONTENT_TYPES_PART) continue;
        if (const auto type = override_type(name, suffix)) {
            overrides += "<Override PartName=\"/" + escape_attr(name) + "\" ContentType=\"" +
                         escape_attr(*type) + "\"/>";
            continue;
        }
        const std::string ext = extension_of(name);
        if (ext.empty())
            overrides += "<Override PartName=\"/" + escape_attr(name) + "\" ContentType=\"" +
                         default_type("") + "\"/>";
        else
            defaults.emplace(ext, default_type(ext));
    }
    std::string s = std::string(DECL) + "<Types xmlns=\"" + NS_CT + "\">";
    for (const auto& [ext, type] : defaults)
        s += "<Default Extension=\"" + escape_attr(ext) + "\" ContentType=\"" + escape_attr(type) + "\"/>";
    return s + overrides + "</Types>";
}

}  // namespace

std::string main_part_of(const std::string& kind)
{
    return kind == "EXCEL" ? "xl/workbook.xml" : "word/document.xml";
}

std::string rels_part_of(const std::string& part)
{
    const size_t slash = part.rfind('/');
    if (slash == std::string::npos) return "_rels/" + part + ".rels";
    return part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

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
        if (it == standard.end() || it->second == name || parts.contains(it->second)) continue;
        rename_part(parts, name, it->second);
        log_and_act(report, log, "Przyjęto część " + name + " pod nazwą " + it->second,
                    "Przyjęto część pod standardową nazwą: " + it->second);
    }
}

void rebuild_scaffolding(PartMap& parts, const std::string& kind, const std::set<std::string>& source_names,
                         RepairReport& report, const LogCallback& log)
{
    const std::string main = main_part_of(kind);
    replace_lost_styles(parts, kind, source_names, report, log);
    rebuild_package_rels(parts, main, report, log);
    rebuild_main_rels(parts, kind, main, report, log);
}

void drop_references_to_missing_parts(PartMap& parts, const std::string& kind, RepairReport& report,
                                      const LogCallback& log)
{
    if (kind == "EXCEL") drop_missing_sheets(parts, report, log);
    drop_dangling_references(parts, report, log);
    if (kind == "EXCEL") drop_lost_cell_references(parts, report, log);
    if (kind != "EXCEL") ensure_body(parts, report, log);
}

void settle_content_types(PartMap& parts, const std::string& kind, const std::string& suffix,
                          RepairReport& report, const LogCallback& log)
{
    if (!parts.contains(CONTENT_TYPES_PART)) {
        if (!parts.contains(main_part_of(kind))) return;
        parts.set(CONTENT_TYPES_PART, content_types_xml(parts, suffix));
        log_and_act(report, log, std::string("Odbudowano brakującą część: ") + CONTENT_TYPES_PART,
                    std::string("Odbudowano typy zawartości: ") + CONTENT_TYPES_PART);
        return;
    }
    std::optional<ParsedXml> types = parse_part(parts, CONTENT_TYPES_PART);
    if (!types) return;

    std::set<std::string> present;  // lower-cased part names, as content types compare them
    for (const std::string& name : parts.names()) present.insert(ascii_lower(name));
    std::map<std::string, std::string> defaults;  // lower-cased extension -> content type
    std::set<std::string> overrides;
    std::vector<xmlNode*> stale;
    for (xmlNode* c = types->root->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const std::string local = reinterpret_cast<const char*>(c->name);
        if (local == "Default") {
            if (const auto ext = attr(c, "Extension"))
                defaults.emplace(ascii_lower(*ext), attr(c, "ContentType").value_or(""));
        } else if (local == "Override") {
            const std::string part = attr(c, "PartName").value_or("");
            const std::string name = ascii_lower(part.empty() || part[0] != '/' ? part : part.substr(1));
            if (!present.count(name))
                stale.push_back(c);
            else
                overrides.insert(name);
        }
    }
    std::vector<std::string> actions;
    for (xmlNode* c : stale) {
        actions.push_back("Usunięto typ zawartości brakującej części: " + attr(c, "PartName").value_or(""));
        remove_with_following_text(c);
    }
    for (const std::string& name : parts.names()) {
        if (is_folder_entry(name) || name == CONTENT_TYPES_PART || overrides.count(ascii_lower(name)))
            continue;
        const std::string ext = extension_of(name);
        const auto type = override_type(name, suffix);
        const auto by_default = defaults.find(ext);
        if (!ext.empty() && by_default != defaults.end() && (!type || by_default->second == *type)) continue;
        if (!type && !ext.empty()) {
            xmlNode* d = xmlNewChild(types->root, types->root->ns, X("Default"), nullptr);
            xmlNewProp(d, X("Extension"), X(ext.c_str()));
            xmlNewProp(d, X("ContentType"), X(default_type(ext).c_str()));
            defaults.emplace(ext, default_type(ext));
            actions.push_back("Dodano typ zawartości rozszerzenia: " + ext);
            continue;
        }
        xmlNode* o = xmlNewChild(types->root, types->root->ns, X("Override"), nullptr);
        xmlNewProp(o, X("PartName"), X(("/" + name).c_str()));
        xmlNewProp(o, X("ContentType"), X(type.value_or(default_type("")).c_str()));
        actions.push_back("Dodano typ zawartości części: " + name);
    }
    if (actions.empty()) return;
    parts.set(CONTENT_TYPES_PART, serialize_part(*types));
    for (const std::string& a : actions) report.repaired_actions.push_back(a);
    _log(log, std::string("Uzupełniono typy zawartości: ") + CONTENT_TYPES_PART);
}

}  // namespace ostrevo
