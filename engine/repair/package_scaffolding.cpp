/*
 * Builds the package's bookkeeping parts as XML text from the names in the part map; the only
 * content read is the main part's tree, for the relationship ids it already uses. The content
 * types come from matching each name against fixed tables, first the main part, then exact names,
 * then numbered names, with the extension as the fallback. The relationship builders gather a list
 * of id, type and target, and one writer turns that list into XML. The functions take the map as
 * const and return strings, so storing the result is up to the caller.
 */
#include "engine/repair/package_scaffolding.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "engine/report.h"
#include "engine/xml/xml_rewrite.h"

namespace ostrevo {

namespace scaffolding {

namespace {

// The namespace of the elements in a relationship part. It is not interchangeable with REL, the
// stem of the Type values written inside those elements.
constexpr const char* NS_PACKAGE_RELATIONSHIPS = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* NS_CONTENT_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types";

// A stem only: "spreadsheetml." and "styles+xml" are appended to give a full type. The
// macro-enabled and template-macro types do not share it and are spelled out whole.
constexpr const char* CT = "application/vnd.openxmlformats-officedocument.";


// The content type of the main part, which the document's suffix decides, or nullopt for
// another part.
std::optional<std::string> main_part_type(const std::string& name, const std::string& suffix)
{
    // The suffix is compared as it stands, so it must be lower case with its dot. One not listed,
    // such as ".xlsx" or an empty one, gets the plain workbook or document type.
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
    return std::nullopt;
}

// The content types of the parts known by their exact name.
const std::map<std::string, std::string>& named_part_types()
{
    const std::string sml = std::string(CT) + "spreadsheetml.";
    const std::string wml = std::string(CT) + "wordprocessingml.";
    // Filled on the first call and kept for the life of the program, so the reference returned
    // stays valid for callers.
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
    return exact;
}

// The parts known by a numbered name: `prefix`N`suffix`.
struct NumberedPartType
{
    // Points at a string literal in the table below, so the struct owns nothing here; the type is
    // a std::string because it is joined together at run time.
    const char* prefix;
    const char* suffix;
    std::string type;
};

const std::vector<NumberedPartType>& numbered_part_types()
{
    const std::string sml = std::string(CT) + "spreadsheetml.";
    const std::string wml = std::string(CT) + "wordprocessingml.";
    // Parts listed here need an override because their extension alone would say something else:
    // "xl/printerSettings/printerSettings1.bin" would otherwise fall to the "bin" default, the OLE
    // object type.
    static const std::vector<NumberedPartType> numbered = {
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
    return numbered;
}

}  // namespace

std::string extension_of(const std::string& name)
{
    // The dot counts only after the last slash: "_rels/.rels" gives "rels", while "a.b/c" gives ""
    // because its dot belongs to the folder. A name that ends in a dot gives "" too.
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return ascii_lower(name.substr(dot + 1));
}

// The content type a known part name needs as an override, or nullopt.
std::optional<std::string> override_type(const std::string& name, const std::string& suffix)
{
    // The main part is asked for first because its type depends on the document's suffix, which
    // the two tables know nothing of.
    if (auto main = main_part_type(name, suffix)) return main;
    const std::map<std::string, std::string>& exact = named_part_types();
    if (auto it = exact.find(name); it != exact.end()) return it->second;
    for (const NumberedPartType& n : numbered_part_types())
        if (is_numbered_part(name, n.prefix, n.suffix)) return n.type;
    return std::nullopt;
}

// The default content type of an extension (lower case).
std::string default_type(const std::string& ext)
{
    // The keys are lower case without a dot, as extension_of returns them.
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
    // An unknown extension gets the general binary type, and so does the empty string, which
    // content_types_xml passes for parts without an extension.
    auto it = types.find(ext);
    return it != types.end() ? it->second : "application/octet-stream";
}

std::string escape_attr(std::string_view s)
{
    std::string out;
    append_escaped_attribute(out, s);
    return out;
}

std::string target_from(const std::string& folder, const std::string& part)
{
    // An empty folder means the package root. From "xl", "xl/worksheets/sheet1.xml" becomes
    // "worksheets/sheet1.xml", and "docProps/app.xml" becomes "/docProps/app.xml", absolute from
    // the root. The slash added to the folder keeps "xl" from matching a folder whose name merely
    // begins with those letters.
    if (folder.empty()) return part;
    if (part.compare(0, folder.size() + 1, folder + "/") == 0) return part.substr(folder.size() + 1);
    return "/" + part;
}

std::optional<ParsedXml> parse_part(const PartMap& parts, const std::string& name)
{
    if (!parts.contains(name)) return std::nullopt;
    try {
        // Only a parse error becomes nullopt; any other exception, for instance from fetching the
        // bytes, passes on to the caller.
        return _safe_xml(parts.get(name));
    } catch (const XmlParseError&) {
        return std::nullopt;
    }
}

std::vector<std::string> numbered_parts(const PartMap& parts, const std::string& prefix,
                                        const std::string& suffix)
{
    // Pairs sort by number first and by name on a tie, so sheet2 comes before sheet10, which plain
    // name order would reverse.
    std::vector<std::pair<unsigned long long, std::string>> found;
    for (const std::string& name : parts.names())
        if (is_numbered_part(name, prefix, suffix)) {
            const std::string digits =
                name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
            // Any 18-digit number fits in 64 bits, while std::stoull would throw on one that is
            // too large. Longer numbers all take the highest value, so they sort last, in name
            // order among themselves.
            found.emplace_back(digits.size() > 18 ? ~0ull : std::stoull(digits), name);
        }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

std::string IdSource::next()
{
    std::string id;
    // The counter carries on from call to call: with rId1 and rId3 taken, the first call gives
    // rId2 and the second rId4.
    do id = "rId" + std::to_string(++n_);
    while (taken_.count(id));
    taken_.insert(id);
    return id;
}

namespace {

// A content-types part for the parts present: a default for every extension, an override for
// every known part and for every part without an extension.
std::string content_types_xml(const PartMap& parts, const std::string& suffix)
{
    // These two are declared even when no part present needs them. The map holds one entry for
    // each extension, so ten PNG files give one default, and its key order makes the output the
    // same for the same parts.
    std::map<std::string, std::string> defaults = {{"rels", default_type("rels")},
                                                   {"xml", default_type("xml")}};
    std::string overrides;
    for (const std::string& name : parts.names()) {
        // The content types part does not describe itself, and a folder entry is no part.
        if (is_folder_entry(name) || name == CONTENT_TYPES_PART) continue;
        if (const auto type = override_type(name, suffix)) {
            overrides += "<Override PartName=\"/" + escape_attr(name) + "\" ContentType=\"" +
                         escape_attr(*type) + "\"/>";
            // A part with an override adds no default: if xl/vbaProject.bin is the only .bin part,
            // no "bin" default is written.
            continue;
        }
        const std::string ext = extension_of(name);
        // A default is keyed by extension, so a part without one can only be typed by its own
        // name.
        if (ext.empty())
            overrides += "<Override PartName=\"/" + escape_attr(name) + "\" ContentType=\"" +
                         default_type("") + "\"/>";
        else
            defaults.emplace(ext, default_type(ext));
    }
    // The overrides were gathered in a string of their own because the set of defaults is complete
    // only after the loop.
    std::string s = std::string(DECL) + "<Types xmlns=\"" + NS_CONTENT_TYPES + "\">";
    for (const auto& [ext, type] : defaults)
        s += "<Default Extension=\"" + escape_attr(ext) + "\" ContentType=\"" + escape_attr(type) + "\"/>";
    return s + overrides + "</Types>";
}

std::string relationships_xml(const std::vector<Relationship>& rels)
{
    // No TargetMode is written, so each relationship is internal, the standard's default. An empty
    // list still gives a well-formed part.
    std::string s = std::string(DECL) + "<Relationships xmlns=\"" + NS_PACKAGE_RELATIONSHIPS + "\">";
    for (const Relationship& r : rels)
        s += "<Relationship Id=\"" + escape_attr(r.id) + "\" Type=\"" + escape_attr(r.type) + "\" Target=\"" +
             escape_attr(r.target) + "\"/>";
    return s + "</Relationships>";
}

// Every value of an attribute in the relationships namespace within the tree: the ids a
// rebuilt relationship part must not hand out again.
std::set<std::string> ids_used_in(xmlNode* root)
{
    std::set<std::string> ids;
    // The node must be an element, as other node kinds have no usable attribute list. The match is
    // on the namespace URI, so the prefix the document chose, "r" or another, does not matter.
    auto visit = [&](xmlNode* node) {
        for (xmlAttr* a = node->properties; a; a = a->next)
            if (a->ns && a->ns->href &&
                std::strcmp(reinterpret_cast<const char*>(a->ns->href), NS_DOC_REL) == 0) {
                // libxml2 returns a fresh copy that the caller must free; the set takes its own
                // copy first.
                xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
                if (v) ids.insert(reinterpret_cast<const char*>(v));
                xmlFree(v);
            }
    };
    visit(root);
    for_each_descendant_element(root, visit);
    return ids;
}

// The relationship ids of the workbook's sheet entries, in order; "" for an entry without one.
std::vector<std::string> sheet_entry_ids(xmlNode* workbook)
{
    std::vector<std::string> sheet_ids;
    // Entries without an id still take a place in the list, because workbook_relationships reads
    // an entry's index as its sheet number less one.
    for (xmlNode* s = workbook->children; s; s = s->next)
        if (is_element(s, NS_MAIN_XLSX, "sheets"))
            for (xmlNode* e = s->children; e; e = e->next)
                if (is_element(e, NS_MAIN_XLSX, "sheet"))
                    sheet_ids.push_back(attr_ns(e, "id", NS_DOC_REL).value_or(""));
    return sheet_ids;
}

// The relationships of a workbook rebuilt from its sheet entries and the parts present: the
// n-th sheet entry keeps its id and gets the n-th worksheet part (by number), or the part
// numbered n when the counts differ; the other parts get ids of their own.
std::vector<Relationship> workbook_relationships(const PartMap& parts, xmlNode* workbook)
{
    const std::vector<std::string> sheet_ids = sheet_entry_ids(workbook);
    // Ids from the whole workbook are reserved, including those of sheet entries that end up
    // without a part. Otherwise the styles could be given such an id, and a sheet entry would then
    // point at them.
    IdSource ids(ids_used_in(workbook));
    std::vector<Relationship> rels;
    const std::vector<std::string> sheets = numbered_parts(parts, "xl/worksheets/sheet", ".xml");
    std::set<std::string> bound;
    for (size_t i = 0; i < sheet_ids.size(); ++i) {
        if (sheet_ids[i].empty()) continue;
        std::string part;
        // With three entries and sheet1, sheet3 and sheet7 present, they pair in that order. With
        // four entries and only sheet1 and sheet3, the first and third entries get them, and the
        // second and fourth get no relationship, since pairing by position would shift the sheets.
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
    // An id is drawn only for a part that is present, so absent parts use up no numbers.
    for (const auto& [part, type] : others)
        if (parts.contains(part)) rels.push_back({ids.next(), type, target_from("xl", part)});
    return rels;
}

// The relationships of a Word document rebuilt from the parts present, each with an id the
// document does not use.
std::vector<Relationship> document_relationships(const PartMap& parts, xmlNode* document)
{
    // Which part an old reference in the text meant cannot be told from the names. New ids avoid
    // those in use, so a picture that refers to rId5 is not tied by chance to, say, the styles.
    IdSource ids(ids_used_in(document));
    std::vector<Relationship> rels;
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
    // The 11 is the length of "word/media/" and must change with that text. The folder's own entry
    // matches it too, hence the second test.
    for (const std::string& name : parts.names())
        if (name.compare(0, 11, "word/media/") == 0 && !is_folder_entry(name))
            rels.push_back({ids.next(), std::string(REL) + "image", target_from("word", name)});
    return rels;
}

}  // namespace

}  // namespace scaffolding

using namespace scaffolding;

std::string main_part_of(const std::string& kind)
{
    return kind == "EXCEL" ? "xl/workbook.xml" : "word/document.xml";
}

std::string content_types_for(const PartMap& parts, const std::string& suffix)
{
    return content_types_xml(parts, suffix);
}

std::string package_relationships_for(const PartMap& parts, const std::string& main)
{
    // The main part is listed without a check that it is present, and its target is relative to
    // the package root, so it needs no folder prefix.
    std::vector<Relationship> rels = {{"rId1", std::string(REL) + "officeDocument", main}};
    const std::vector<std::pair<const char*, std::string>> props = {
        {"docProps/core.xml",
         "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"},
        {"docProps/app.xml", std::string(REL) + "extended-properties"},
        {"docProps/custom.xml", std::string(REL) + "custom-properties"},
    };
    // The list's size gives the next number, so ids stay consecutive: with core.xml absent,
    // app.xml gets rId2.
    for (const auto& [part, type] : props)
        if (parts.contains(part)) rels.push_back({"rId" + std::to_string(rels.size() + 1), type, part});
    return relationships_xml(rels);
}

std::optional<std::string> main_relationships_for(const PartMap& parts, const std::string& kind,
                                                  const std::string& main)
{
    // The tree is needed even for a Word document, to know which ids are in use; without it, new
    // ids could clash with references in the text.
    std::optional<ParsedXml> parsed = parse_part(parts, main);
    if (!parsed) return std::nullopt;
    // Any kind but "EXCEL" is handled as Word, the same test main_part_of makes; the two must
    // agree, or a main part would be read by the wrong builder.
    return relationships_xml(kind == "EXCEL" ? workbook_relationships(parts, parsed->root)
                                             : document_relationships(parts, parsed->root));
}

}  // namespace ostrevo
