// A signed document: the analysis says it is signed, and a repair that changes or removes a part
// a signature covers says that the copy's signature no longer holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "tests/engine/repair/repair_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

const std::string SHEET1 = "xl/worksheets/sheet1.xml";
const std::string STYLES = "xl/styles.xml";
const std::string SIGNATURE = "_xmlsignatures/sig1.xml";

// The sound workbook signed over `covered`: an origin part bound from the package relationships
// and a signature whose manifest refers to each covered part.
Parts signed_workbook(const std::vector<std::string>& covered, bool signature_parses = true)
{
    Parts parts = sound_workbook_parts();
    std::string package_rels = part_of(parts, "_rels/.rels");
    package_rels.insert(package_rels.find("</Relationships>"),
                        "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/package/2006/"
                        "relationships/digital-signature/origin\" Target=\"_xmlsignatures/origin.sigs\"/>");
    put_part(parts, "_rels/.rels", package_rels);
    put_part(parts, "_xmlsignatures/origin.sigs", "");
    put_part(parts, "_xmlsignatures/_rels/origin.sigs.rels",
             "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
             "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/package/2006/"
             "relationships/digital-signature/signature\" Target=\"sig1.xml\"/></Relationships>");
    std::string manifest;
    for (const std::string& part : covered)
        manifest += "<Reference URI=\"/" + part +
                    "?ContentType=application/xml\"><DigestMethod Algorithm=\"x\"/><DigestValue>AA==</DigestValue>"
                    "</Reference>";
    // One that does not parse is no XML at all, which the XML recovery leaves as it is.
    put_part(parts, SIGNATURE,
             signature_parses
                 ? "<?xml version=\"1.0\"?><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                   "<Reference URI=\"#idPackageObject\"/></SignedInfo><Object Id=\"idPackageObject\"><Manifest>" +
                       manifest + "</Manifest></Object></Signature>"
                 : "podpis");
    return parts;
}

// The sheet with a dimension the worksheet repair corrects.
void misdimension_sheet(Parts& parts)
{
    std::string sheet = part_of(parts, SHEET1);
    sheet.replace(sheet.find("A1:B2"), 5, "A1:Z9");
    put_part(parts, SHEET1, sheet);
}

}  // namespace

TEST(SignatureCheck, ChangedCoveredPartsBreakTheSignature)
{
    struct Case
    {
        const char* label;
        std::vector<std::string> covered;
        bool signature_parses;
        bool misdimensioned;
        std::string unreadable;  // a part left out, or empty
        bool salvage;
        std::string broken;  // the part the action names, or empty for none
    } cases[] = {
        {"nothing changes", {"xl/workbook.xml", SHEET1}, true, false, "", false, ""},
        {"a covered sheet corrected", {"xl/workbook.xml", SHEET1}, true, true, "", false, SHEET1},
        {"only a part not covered corrected", {"xl/workbook.xml"}, true, true, "", false, ""},
        {"a covered part left out", {STYLES}, true, false, STYLES, false, STYLES},
        // Its relationship goes too, and that part comes first.
        {"the signature itself left out",
         {"xl/workbook.xml"},
         true,
         false,
         SIGNATURE,
         false,
         "_xmlsignatures/_rels/origin.sigs.rels"},
        {"a signature that does not parse covers every part", {}, false, true, "", false, SHEET1},
        {"the salvage", {SHEET1}, true, true, "", true, SHEET1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Parts parts = signed_workbook(c.covered, c.signature_parses);
        if (c.misdimensioned) misdimension_sheet(parts);
        std::vector<ZipItem> items = items_of(parts);
        for (ZipItem& item : items)
            if (item.name == c.unreadable) item.crc_override = 0x12345678;
        TempDir dir;
        write_file(dir / "a.xlsx", build_zip(items));
        const std::string path = (dir / "a.xlsx").string();

        const RepairReport report =
            c.salvage ? OfficeRepairEngine().salvage(path) : OfficeRepairEngine().repair(path);

        const Finding note{"INFO", "DIGITAL_SIGNATURE",
                           "Dokument jest podpisany cyfrowo; jeśli naprawa zmieni podpisane części, podpis nie "
                           "obejmie naprawionej kopii.",
                           "_xmlsignatures/_rels/origin.sigs.rels", false};
        EXPECT_NE(std::find(report.findings.begin(), report.findings.end(), note), report.findings.end());
        std::vector<Action> broken;
        for (const Action& a : report.actions)
            if (a.type == ActionType::signature_invalidated) broken.push_back(a);
        if (c.broken.empty()) {
            EXPECT_TRUE(broken.empty()) << broken.front().part;
            continue;
        }
        EXPECT_EQ(broken, (std::vector<Action>{{ActionType::signature_invalidated, c.broken, {}}}));
        EXPECT_EQ(action_kind(ActionType::signature_invalidated), ActionKind::loss);
        EXPECT_EQ(report.repaired_actions.back(),
                  "Podpis cyfrowy dokumentu nie obejmuje zmienionej kopii: podpisz ją ponownie");
        // A signature part that does not parse stays broken in the copy, which is then not
        // called repaired.
        EXPECT_EQ(report.success, c.signature_parses);
    }
}

TEST(SignatureCheck, UnsignedDocumentsSayNothingOfSignatures)
{
    TempDir dir;
    write_file(dir / "a.xlsx", sound_workbook());
    const RepairReport report = OfficeRepairEngine().repair((dir / "a.xlsx").string());
    for (const Finding& f : report.findings) EXPECT_NE(f.code, "DIGITAL_SIGNATURE");
    for (const Action& a : report.actions) EXPECT_NE(a.type, ActionType::signature_invalidated);
}
