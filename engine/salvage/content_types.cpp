// The content types of the salvaged package: rebuilt from the parts present when the part is
// gone, completed when it parses: overrides of absent parts go, parts without a type get one.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/repair/sheet_rewrite.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/salvage/scaffolding.h"
#include "engine/salvage/scaffolding_internal.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

using namespace scaffolding_detail;

namespace {

constexpr const char* NS_CT = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr const char* CT = "application/vnd.openxmlformats-officedocument.";

std::string extension_of(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return ascii_lower(name.substr(dot + 1));
}

// The content type of the main part, which the document's suffix decides, or nullopt for
// another part.
std::optional<std::string> main_part_type(const std::string& name, const std::string& suffix)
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
    return std::nullopt;
}

// The content types of the parts known by their exact name.
const std::map<std::string, std::string>& named_part_types()
{
    const std::string sml = std::string(CT) + "spreadsheetml.";
    const std::string wml = std::string(CT) + "wordprocessingml.";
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
    const char* prefix;
    const char* suffix;
    std::string type;
};

const std::vector<NumberedPartType>& numbered_part_types()
{
    const std::string sml = std::string(CT) + "spreadsheetml.";
    const std::string wml = std::string(CT) + "wordprocessingml.";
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

// The content type a known part name needs as an override, or nullopt.
std::optional<std::string> override_type(const std::string& name, const std::string& suffix)
{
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

// A content-types part for the parts present: a default for every extension, an override for
// every known part and for every part without an extension.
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

// The completion of a content-types part, as a rule over a pass: overrides of parts that are
// absent go, and every part present without a fitting content type gets one, appended to the
// root in the order of the part names: a default for its extension when its name is not a known
// one, an override otherwise. The root's children are read by their local name alone.
class ContentTypesRule : public XmlStreamHandler
{
  public:
    ContentTypesRule(const PartMap& parts, const std::string& suffix) : parts_(parts), suffix_(suffix)
    {
        for (const std::string& name : parts.names()) present_.insert(ascii_lower(name));
    }

    void start_element(const XmlStartTag& t) override
    {
        const size_t at = next_++;
        if (t.depth == 0) {
            prefix_ = std::string(t.prefix);
            return;
        }
        if (t.depth != 1) return;
        if (t.local == "Default") {
            if (const auto ext = t.attr("Extension"))
                defaults_.emplace(ascii_lower(*ext), t.attr("ContentType").value_or(""));
        } else if (t.local == "Override") {
            const std::string part = t.attr("PartName").value_or("");
            const std::string name = ascii_lower(part.empty() || part[0] != '/' ? part : part.substr(1));
            if (present_.count(name)) {
                overrides_.insert(name);
                return;
            }
            plan_.drop(at);
            actions_.push_back({ActionType::stale_type_removed, CONTENT_TYPES_PART, {part}});
        }
    }
    void end_element(int) override {}

    // Once the pass has ended well: the edits and the actions, the stale overrides first.
    PartCorrections corrections()
    {
        const std::string qualified_default = prefix_.empty() ? "Default" : prefix_ + ":Default";
        const std::string qualified_override = prefix_.empty() ? "Override" : prefix_ + ":Override";
        for (const std::string& name : parts_.names()) {
            if (is_folder_entry(name) || name == CONTENT_TYPES_PART || overrides_.count(ascii_lower(name)))
                continue;
            const std::string ext = extension_of(name);
            const auto type = override_type(name, suffix_);
            const auto by_default = defaults_.find(ext);
            if (!ext.empty() && by_default != defaults_.end() && (!type || by_default->second == *type))
                continue;
            if (!type && !ext.empty()) {
                plan_.append(0, empty_element(qualified_default,
                                              {{"Extension", ext}, {"ContentType", default_type(ext)}}));
                defaults_.emplace(ext, default_type(ext));
                actions_.push_back({ActionType::extension_type_added, CONTENT_TYPES_PART, {ext}});
                continue;
            }
            plan_.append(
                0, empty_element(qualified_override, {{"PartName", "/" + name},
                                                      {"ContentType", type.value_or(default_type(""))}}));
            actions_.push_back({ActionType::part_type_added, CONTENT_TYPES_PART, {name}});
        }
        return PartCorrections{std::move(plan_), std::move(actions_)};
    }

  private:
    const PartMap& parts_;
    const std::string& suffix_;
    std::set<std::string> present_;                // lower-cased part names, as content types compare them
    std::string prefix_;                           // the root's prefix, which the elements added take
    std::map<std::string, std::string> defaults_;  // lower-cased extension -> content type
    std::set<std::string> overrides_;              // lower-cased names of parts present
    size_t next_ = 0;
    EditPlan plan_;
    std::vector<Action> actions_;
};

}  // namespace

void settle_content_types(PartMap& parts, const std::string& kind, const std::string& suffix,
                          RepairReport& report, const LogCallback& log)
{
    if (!parts.contains(CONTENT_TYPES_PART)) {
        if (!parts.contains(main_part_of(kind))) return;
        parts.set(CONTENT_TYPES_PART, content_types_xml(parts, suffix));
        log_and_act(report, log, {ActionType::missing_part_rebuilt, CONTENT_TYPES_PART, {}},
                    std::string("Odbudowano typy zawartości: ") + CONTENT_TYPES_PART);
        return;
    }
    const PartRule rule = [&](XmlByteSource& bytes) -> std::optional<PartCorrections> {
        ContentTypesRule types(parts, suffix);
        if (!passes_whole(bytes, types)) return std::nullopt;
        return types.corrections();
    };
    if (std::optional<CorrectedPart> fixed = correct_part(parts, CONTENT_TYPES_PART, rule))
        store_correction(parts, CONTENT_TYPES_PART, std::move(*fixed), report, log,
                         std::string("Uzupełniono typy zawartości: ") + CONTENT_TYPES_PART);
}

}  // namespace ostrevo
