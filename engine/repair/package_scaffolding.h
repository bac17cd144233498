// The package scaffolding built from the parts present: the content types, the package's
// relationships and the main part's relationships, which both repairs write in place of one that
// is gone or holds another kind of data, with the small helpers the salvage's scaffolding shares.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/analysis/relationships.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

inline constexpr const char* CONTENT_TYPES_PART = "[Content_Types].xml";
inline constexpr const char* PACKAGE_RELS_PART = "_rels/.rels";

// "xl/workbook.xml" for "EXCEL", "word/document.xml" otherwise.
std::string main_part_of(const std::string& kind);


// A content-types part for the parts present: a default for every extension, an override for
// every known part and for every part without an extension. `suffix` is the lower-cased suffix
// of the document, which decides the main part's content type.
std::string content_types_for(const PartMap& parts, const std::string& suffix);

// A package relationship part for the parts present: the main part `main` and the document
// properties.
std::string package_relationships_for(const PartMap& parts, const std::string& main);

// A relationship part of the main part `main` for the parts present (a workbook's sheet entries
// keep their ids), or nullopt when the main part does not parse.
std::optional<std::string> main_relationships_for(const PartMap& parts, const std::string& kind,
                                                  const std::string& main);

namespace scaffolding {

// The stem of the relationship types the main parts use.
inline constexpr const char* REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// The declaration every part made here starts with.
inline constexpr const char* DECL = "<?xml version='1.0' encoding='UTF-8'?>\n";

// A folder entry of the archive, which is no part.
inline bool is_folder_entry(const std::string& name) { return !name.empty() && name.back() == '/'; }

// `s` escaped for a double-quoted attribute value, as the rewriter escapes attribute values.
std::string escape_attr(std::string_view s);

// The target of a relationship from a part in `folder` to `part`.
std::string target_from(const std::string& folder, const std::string& part);

// The part's tree, or nullopt when the part is absent or does not parse.
std::optional<ParsedXml> parse_part(const PartMap& parts, const std::string& name);

// Numbered parts `prefix`N`suffix` present, in the order of their numbers.
std::vector<std::string> numbered_parts(const PartMap& parts, const std::string& prefix,
                                        const std::string& suffix);

// A relationship to write: its id, type and target.
struct Relationship
{
    std::string id;
    std::string type;
    std::string target;
};

// Hands out ids "rId1", "rId2" and so on that are not in `taken`.
class IdSource
{
  public:
    explicit IdSource(std::set<std::string> taken) : taken_(std::move(taken)) {}
    std::string next();

  private:
    std::set<std::string> taken_;
    unsigned n_ = 0;
};

// The lower-cased extension of a part name, empty when it has none.
std::string extension_of(const std::string& name);

// The content type a known part name needs as an override, or nullopt.
std::optional<std::string> override_type(const std::string& name, const std::string& suffix);

// The default content type of an extension (lower case).
std::string default_type(const std::string& ext);

}  // namespace scaffolding

}  // namespace ostrevo
