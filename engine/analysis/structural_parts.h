// The parts that hold a package together, checked for what they are: the root element each must
// have, the only elements the content types and relationship parts may hold, and the package's
// relationship to its main part. One collector gathers it all during the part's pass; the
// analysis reports what it found, and the repairs run the same collector over the part they keep.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/package.h"
#include "engine/report.h"

namespace ostrevo {

inline constexpr const char* NS_CONTENT_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr const char* NS_PACKAGE_RELS = "http://schemas.openxmlformats.org/package/2006/relationships";
// The type of the package's relationship to its main part, and its form in a Strict document.
inline constexpr const char* OFFICE_DOCUMENT_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr const char* STRICT_OFFICE_DOCUMENT_TYPE =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";

// True for a part whose root element is checked: the content types, every relationship part,
// the workbook, its styles and worksheets, the Word document and its styles.
bool is_structural_part(const std::string& part);

// What the pass over a structural part found of it.
class StructuralPartScan : public PartCollector
{
  public:
    explicit StructuralPartScan(std::string part);

    void start_element(const XmlStartTag& tag) override;
    void end_element(int) override {}
    // Start tags; below the root only those of the content types and relationship parts.
    unsigned hears() const override { return next_ == 0 || types_ || rels_ ? hears_start : 0u; }
    void finish() override;

    // The root is not what the part's name says it holds (a Strict root is what it says).
    bool wrong_root() const { return wrong_root_; }
    // The root's qualified name as written.
    const std::string& root_name() const { return root_name_; }
    // The root has the local name its part needs, in another namespace.
    bool foreign_namespace() const { return foreign_namespace_; }
    // The root as the texts name it: its qualified name, and that its namespace is another.
    std::string root_text() const
    {
        return foreign_namespace_ ? root_name_ + " w innej przestrzeni nazw" : root_name_;
    }

    // Of a relationship part whose root has the right local name in another namespace: the
    // relationships among the root's children of that local name, as the part holds them.
    struct Carried
    {
        std::optional<std::string> id, type, target, target_mode;
    };
    const std::vector<Carried>& carried() const { return carried_; }
    // The places among the part's start tags (the root at 0) of the outermost elements that the
    // content types or a relationship part may not hold; each goes with what it holds.
    const std::vector<size_t>& unknown() const { return unknown_; }

    // Elements among those left out that hold what a known element holds (a relationship's
    // target; a content type with its part name or extension), as the known element they stand
    // for: its local name and its attributes, for the repair to write again in its place.
    struct Stray
    {
        std::string local;
        std::vector<std::pair<std::string, std::string>> attributes;
    };
    const std::vector<Stray>& strays() const { return strays_; }
    // The root's prefix, which elements written into it take.
    const std::string& root_prefix() const { return root_prefix_; }

    // "_rels/.rels": the relationship to the main part that lacks its type or its target, when
    // no complete one stands beside it.
    struct MainRelationship
    {
        size_t at = 0;  // its place among the start tags
        bool lacks_type = false;
        bool lacks_target = false;
        bool strict = false;  // the other relationships of the part are of a Strict document
    };
    const std::optional<MainRelationship>& incomplete_main() const { return incomplete_main_; }

  private:
    std::string part_;
    bool types_ = false;  // the part is the content types part
    bool rels_ = false;   // the part is a relationship part
    size_t next_ = 0;
    bool wrong_root_ = false;
    std::string root_name_;
    bool foreign_namespace_ = false;
    std::vector<Carried> carried_;
    std::vector<size_t> unknown_;
    std::vector<Stray> strays_;
    std::string root_prefix_;
    int skip_below_ = -1;  // inside an unknown element: the depth of that element
    bool complete_main_ = false;
    bool strict_types_ = false;
    std::optional<MainRelationship> incomplete_main_;
};

// Gathers what the structural check needs of a part during its pass.
std::unique_ptr<PartCollector> make_structural_collector(const std::string& part);

// The structural check: a root element of another kind (WRONG_ROOT_ELEMENT), elements the
// content types or a relationship part may not hold (UNKNOWN_ELEMENTS), and the package's
// relationship to the main part without its type or target (MAIN_RELATIONSHIP_INCOMPLETE).
void check_structural_parts(Package& pkg, const NameSet& names, RepairReport& report);

}  // namespace ostrevo
