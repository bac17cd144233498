// What the files that rebuild the salvage's package scaffolding share: the markup they write
// with, part lookups, fresh relationship ids, and the steps each file offers scaffolding.cpp.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/part_map.h"

namespace ostrevo::scaffolding_detail {

// The stem of the relationship types the main parts use.
inline constexpr const char* REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// The declaration every part made here starts with.
inline constexpr const char* DECL = "<?xml version='1.0' encoding='UTF-8'?>\n";

inline const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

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

// Records `action` in the report and logs `line`.
void log_and_act(RepairReport& report, const LogCallback& log, Action action, const std::string& line);

// A relationship to add: its id, type and target.
struct Relationship
{
    std::string id;
    std::string type;
    std::string target;
};

// Appends `added` to the root of the relationship part `rels_part`, each a Relationship element
// in the root's namespace with its id, type and target, as the last children. False when the
// part is absent or does not parse.
bool append_relationships(PartMap& parts, const std::string& rels_part, const std::vector<Relationship>& added);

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

// styles.cpp: puts a minimal styles part in place of one that was in the source and is gone;
// completes a workbook's styles part that lacks collections, pads the cell formats of one that
// was cut (named in `cut`) to what the worksheets use, and points format attributes past the
// end of their collection at its first member.
void settle_styles(PartMap& parts, const std::string& kind, const std::set<std::string>& source_names,
                   const std::set<std::string>& cut, RepairReport& report, const LogCallback& log);

// package_relationships.cpp: rebuilds a missing "_rels/.rels" from the main part and the
// document properties present.
void rebuild_package_rels(PartMap& parts, const std::string& main, RepairReport& report,
                          const LogCallback& log);

// package_relationships.cpp: rebuilds a missing relationship part of the main part from the
// parts present.
void rebuild_main_rels(PartMap& parts, const std::string& kind, const std::string& main, RepairReport& report,
                       const LogCallback& log);

// package_relationships.cpp: binds kept parts that strict readers reach only through a
// relationship and that lack one: the main part from "_rels/.rels", a workbook's styles and
// shared strings from the workbook's relationship part.
void bind_kept_parts(PartMap& parts, const std::string& kind, const std::string& main, RepairReport& report,
                     const LogCallback& log);

// sheet_list.cpp: Excel: sheet entries whose relationship or part is gone leave the workbook
// (at least one stays, bound to a worksheet), with the defined names of those sheets.
void drop_missing_sheets(PartMap& parts, RepairReport& report, const LogCallback& log);

// cell_references.cpp: Excel: cells, rows and columns lose the shared-string values and format
// indexes beyond what the shared-string and styles parts hold.
void drop_lost_cell_references(PartMap& parts, RepairReport& report, const LogCallback& log);

}  // namespace ostrevo::scaffolding_detail
