/*
 * Judges the parts that hold a package together by their start tags alone. `expected_root` ties a
 * part name to its root, and the scan compares the first tag with it; below that it looks further
 * only in the content types and relationship parts. There it separates known elements from unknown
 * ones and follows the relationship to the main part. `finish()` must run before the results are
 * read, as it settles what depends on the whole part. `check_structural_parts` then turns each
 * scan into findings.
 */
#include "engine/analysis/structural_parts.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "engine/analysis/excel_checks.h"
#include "engine/analysis/relationships.h"

namespace ostrevo {

namespace {

constexpr const char* NS_STRICT_SML = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr const char* NS_STRICT_WML = "http://purl.oclc.org/ooxml/wordprocessingml/main";

// The root element a structural part must have: its local name, its namespace, and the
// namespace of the same root in a Strict document (null where there is no other).
struct ExpectedRoot
{
    const char* local;
    const char* ns;
    const char* strict_ns;
};

// Nullopt means the part isn't structural, and `is_structural_part` rests on that. A new part kind
// added here is therefore checked for its root without further changes.
std::optional<ExpectedRoot> expected_root(const std::string& part)
{
    if (part == "[Content_Types].xml") return ExpectedRoot{"Types", NS_CONTENT_TYPES, nullptr};
    if (is_relationship_part(part)) return ExpectedRoot{"Relationships", NS_PACKAGE_RELS, nullptr};
    if (part == "xl/workbook.xml") return ExpectedRoot{"workbook", NS_MAIN_XLSX, NS_STRICT_SML};
    if (part == "xl/styles.xml") return ExpectedRoot{"styleSheet", NS_MAIN_XLSX, NS_STRICT_SML};
    if (is_worksheet_part(part)) return ExpectedRoot{"worksheet", NS_MAIN_XLSX, NS_STRICT_SML};
    if (part == "word/document.xml") return ExpectedRoot{"document", NS_MAIN_WORD, NS_STRICT_WML};
    if (part == "word/styles.xml") return ExpectedRoot{"styles", NS_MAIN_WORD, NS_STRICT_WML};
    return std::nullopt;
}

bool is_main_part(const std::string& name) { return name == "xl/workbook.xml" || name == "word/document.xml"; }

// The attributes of `names` that the tag holds, in that order.
std::vector<std::pair<std::string, std::string>> attributes_of(const XmlStartTag& tag,
                                                               std::initializer_list<const char*> names)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* name : names)
        if (std::optional<std::string> value = tag.attr(name)) out.emplace_back(name, std::move(*value));
    return out;
}

}  // namespace

bool is_structural_part(const std::string& part) { return expected_root(part).has_value(); }

// The flags read `part_`, not the moved-from argument, so `part_` must stay declared before them
// in the class.
StructuralPartScan::StructuralPartScan(std::string part)
    : part_(std::move(part)), types_(part_ == "[Content_Types].xml"), rels_(is_relationship_part(part_))
{
}

void StructuralPartScan::start_element(const XmlStartTag& tag)
{
    // Counted ahead of every return, so that places in `unknown_` and `incomplete_main_` match the
    // order of start tags; the root takes 0.
    const size_t at = next_++;
    if (tag.depth == 0) {
        root_prefix_ = std::string(tag.prefix);
        root_name_ = tag.prefix.empty() ? std::string(tag.local)
                                        : std::string(tag.prefix) + ":" + std::string(tag.local);
        const std::optional<ExpectedRoot> expected = expected_root(part_);
        // `strict_ns` is tested first because it is null for the content types and relationship
        // parts, which have one accepted namespace. With no expected root, nothing counts as
        // wrong.
        wrong_root_ = expected && !(tag.local == expected->local &&
                                    (tag.in(expected->ns) || (expected->strict_ns && tag.in(expected->strict_ns))));
        foreign_namespace_ = wrong_root_ && tag.local == expected->local;
        return;
    }
    // Must come before the return for a wrong root: here the root is wrong only by its namespace,
    // and its relationships can still be carried over.
    if (foreign_namespace_ && tag.depth == 1 && tag.local == "Relationship" && is_relationship_part(part_))
        carried_.push_back({tag.attr("Id"), tag.attr("Type"), tag.attr("Target"), tag.attr("TargetMode")});
    const bool types = types_;
    const bool rels = rels_;
    if (wrong_root_ || (!types && !rels)) return;
    // End tags are ignored, so an unknown element is known to be over when a tag at its depth or
    // higher opens. With an unknown element at depth 1, a tag at depth 2 is still inside it, and
    // the next at depth 1 clears the mark.
    if (skip_below_ >= 0 && tag.depth <= skip_below_) skip_below_ = -1;
    const bool inside_unknown = skip_below_ >= 0;
    // Known elements stand directly under the root, so even a `Relationship` nested in another one
    // is unknown.
    const bool known = !inside_unknown && tag.depth == 1 &&
                       (types ? tag.is(NS_CONTENT_TYPES, "Default") || tag.is(NS_CONTENT_TYPES, "Override")
                              : tag.is(NS_PACKAGE_RELS, "Relationship"));
    if (!known) {
        if (!inside_unknown) {
            unknown_.push_back(at);
            skip_below_ = tag.depth;
        }
        // What a damaged known element held is written again in its place.
        if (rels && tag.attr("Target")) {
            // Judged by attributes, not by local name, and also inside an unknown element, so a
            // misspelt or wrapped relationship is still recovered.
            strays_.push_back({"Relationship", attributes_of(tag, {"Id", "Type", "Target", "TargetMode"})});
            const std::optional<std::string> type = tag.attr("Type");
            if (part_ == "_rels/.rels" && type && (*type == OFFICE_DOCUMENT_TYPE || *type == STRICT_OFFICE_DOCUMENT_TYPE))
                complete_main_ = true;
        } else if (types && tag.attr("ContentType") && (tag.attr("PartName") || tag.attr("Extension"))) {
            // An element with both attributes becomes an Override, since `PartName` is asked
            // first.
            if (tag.attr("PartName"))
                strays_.push_back({"Override", attributes_of(tag, {"PartName", "ContentType"})});
            else
                strays_.push_back({"Default", attributes_of(tag, {"Extension", "ContentType"})});
        }
        return;
    }
    // The package's link to its main part is looked for only in the package-level relationships.
    if (part_ != "_rels/.rels") return;
    const std::optional<std::string> type = tag.attr("Type");
    const std::optional<std::string> target = tag.attr("Target");
    // An empty attribute counts as a missing one, here and for the target.
    const bool has_type = type && !type->empty();
    const bool has_target = target && !target->empty();
    // Any relationship of the part can show this, not just the one to the main part; `finish()`
    // passes it on.
    if (has_type && type->rfind("http://purl.oclc.org/ooxml/", 0) == 0) strict_types_ = true;
    const bool office_type = has_type && (*type == OFFICE_DOCUMENT_TYPE || *type == STRICT_OFFICE_DOCUMENT_TYPE);
    const bool main_target = has_target && tag.attr("TargetMode").value_or("") != "External" &&
                             is_main_part(resolved_leniently(part_, *target));
    if (office_type && main_target) {
        complete_main_ = true;
    } else if (!incomplete_main_ && ((office_type && !has_target) || (main_target && !has_type))) {
        // Only the first candidate is kept, and exactly one of its two flags is true. An office
        // document type without a target gives `lacks_target`; the target "xl/workbook.xml"
        // without a type gives `lacks_type`. A relationship lacking both says nothing of the main
        // part and is passed over.
        incomplete_main_ = MainRelationship{at, !has_type, !has_target, false};
    }
}

void StructuralPartScan::finish()
{
    // Waits for the end because a complete relationship, or one with a Strict type, may follow the
    // incomplete one.
    if (complete_main_) incomplete_main_.reset();
    if (incomplete_main_) incomplete_main_->strict = strict_types_;
}

std::unique_ptr<PartCollector> make_structural_collector(const std::string& part)
{
    return std::make_unique<StructuralPartScan>(part);
}

void check_structural_parts(Package& pkg, const NameSet& names, RepairReport& report)
{
    for (const std::string& name : names) {
        if (!is_structural_part(name)) continue;
        const auto* scan = pkg.collected<StructuralPartScan>(name, PartCheck::Structure);
        // Without a collected scan there is nothing to judge, so the part is passed over here.
        if (!scan) continue;
        if (scan->wrong_root()) {
            report.findings.push_back({"ERROR", "WRONG_ROOT_ELEMENT",
                                       "Część " + name + " zawiera inny rodzaj danych (" + scan->root_text() +
                                           ") niż powinna",
                                       name, true});
            // The scan stops at a wrong root, so it holds no unknown elements or main relationship
            // to report.
            continue;
        }
        if (!scan->unknown().empty())
            report.findings.push_back({"ERROR", "UNKNOWN_ELEMENTS",
                                       "Część " + name + " zawiera nieznane elementy (" +
                                           std::to_string(scan->unknown().size()) +
                                           "), których programy biurowe nie przyjmują",
                                       name, true});
        if (const auto& main = scan->incomplete_main())
            report.findings.push_back(
                {"ERROR", "MAIN_RELATIONSHIP_INCOMPLETE",
                 std::string("Relacja pakietu do głównej części dokumentu nie ma ") +
                     (main->lacks_type ? "typu" : "celu") + ": " + name,
                 name, true});
    }
}

}  // namespace ostrevo
