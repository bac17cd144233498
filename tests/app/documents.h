// Small documents for the window's tests and for the screenshots, built in memory with the
// ZIP builder.
#pragma once

#include <string>

#include "tests/support/zip_builder.h"

namespace ostrevo::test {

// A sound workbook and a sound Word document: the analysis reports NO_PROBLEMS.
inline std::string sound_workbook_bytes() { return build_zip(sound_workbook_parts()); }
inline std::string sound_document_bytes() { return build_zip(sound_document_parts()); }

// A workbook without its package relationships: the repair writes a copy, which still lacks
// a core part, so the repair does not succeed.
inline std::string workbook_without_package_rels()
{
    auto parts = sound_workbook_parts();
    drop_part(parts, "_rels/.rels");
    return build_zip(parts);
}

// A Word document whose styles part is empty: nothing can recover it, so the copy still has
// broken XML and the repair does not succeed.
inline std::string document_with_empty_styles()
{
    auto parts = sound_document_parts();
    put_part(parts, "word/styles.xml", "");
    return build_zip(parts);
}

// A Word document with a part whose checksum does not match its bytes: the repair leaves it
// out, a loss, and the copy is sound.
inline std::string document_with_unreadable_part()
{
    std::vector<ZipItem> items = items_of(sound_document_parts());
    items.push_back({.name = "docProps/app.xml", .data = "<Properties/>", .crc_override = 0x12345678u});
    return build_zip(items);
}

// A workbook with several repairable problems: a style collection whose declared count is
// wrong, a sheet whose XML is cut off and a relationship to a part that does not exist.
inline std::string damaged_workbook()
{
    auto parts = sound_workbook_parts();
    for (auto& [name, content] : parts) {
        if (name == "xl/styles.xml") {
            const auto at = content.find("<cellXfs count=\"2\"");
            content.replace(at, 18, "<cellXfs count=\"5\"");
        } else if (name == "xl/worksheets/sheet1.xml") {
            content.resize(content.find("</sheetData>"));
        } else if (name == "xl/_rels/workbook.xml.rels") {
            const auto at = content.find("</Relationships>");
            content.insert(at,
                           "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/"
                           "officeDocument/2006/relationships/theme\" Target=\"theme/theme1.xml\"/>");
        }
    }
    return build_zip(parts);
}

// A workbook cut short inside its sheet, which stands last and stored, so that neither the
// sheet's end nor the ZIP directory and its end record are left: the standard repair writes no
// copy, the salvage keeps the sheet's first row and says that the rest is lost.
inline std::string truncated_workbook()
{
    auto parts = sound_workbook_parts();
    const std::string sheet_name = "xl/worksheets/sheet1.xml";
    std::string sheet;
    for (const auto& [name, content] : parts)
        if (name == sheet_name) sheet = content;
    drop_part(parts, sheet_name);
    parts.emplace_back(sheet_name, sheet);
    std::vector<ZipItem> items = items_of(parts);
    items.back().method = 0;
    const std::string zip = build_zip(items);
    const std::string second_row = "<row r=\"2\"";
    return zip.substr(0, zip.rfind(second_row) + second_row.size() + 8);
}

// A workbook of two sheets, "Sprzedaż" with 40 rows of invoices and "Klienci", cut short inside
// the first sheet, which is stored and stands last but for the styles, so that neither the
// sheet's end, the styles, nor the ZIP directory are left: the salvage keeps the sheets, the
// sales up to row 24, and puts minimal styles in place of the lost ones.
inline std::string truncated_sales_workbook()
{
    auto parts = sound_workbook_parts();
    std::string sales;
    std::string styles;
    for (auto& [name, content] : parts) {
        const auto replace = [&content](const std::string& from, const std::string& to) {
            content.replace(content.find(from), from.size(), to);
        };
        if (name == "[Content_Types].xml") {
            replace("</Types>", "<Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"application/"
                                "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>");
        } else if (name == "xl/workbook.xml") {
            replace("<sheet name=\"Arkusz1\" sheetId=\"1\" r:id=\"rId1\"/>",
                    "<sheet name=\"Sprzedaż\" sheetId=\"1\" r:id=\"rId1\"/>"
                    "<sheet name=\"Klienci\" sheetId=\"2\" r:id=\"rId3\"/>");
        } else if (name == "xl/_rels/workbook.xml.rels") {
            replace("</Relationships>",
                    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "relationships/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>");
        } else if (name == "xl/worksheets/sheet1.xml") {
            std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Faktura</t></is></c>"
                               "<c r=\"B1\" t=\"inlineStr\"><is><t>Data</t></is></c>"
                               "<c r=\"C1\" t=\"inlineStr\"><is><t>Kwota</t></is></c></row>";
            for (int r = 2; r <= 40; ++r) {
                const std::string n = std::to_string(r);
                rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>FV/" + n +
                        "/2026</t></is></c><c r=\"B" + n + "\" s=\"1\"><v>" + std::to_string(46020 + r) +
                        "</v></c><c r=\"C" + n + "\"><v>" + std::to_string(r * 125) + ".5</v></c></row>";
            }
            replace(content.substr(content.find("<sheetData>"),
                                   content.find("</sheetData>") - content.find("<sheetData>")),
                    "<sheetData>" + rows);
            sales = content;
        } else if (name == "xl/styles.xml") {
            styles = content;
        }
    }
    drop_part(parts, "xl/worksheets/sheet1.xml");
    drop_part(parts, "xl/styles.xml");
    parts.emplace_back("xl/worksheets/sheet2.xml",
                       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                       "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Klient</t></is></c>"
                       "<c r=\"B1\" t=\"inlineStr\"><is><t>Miasto</t></is></c></row>"
                       "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Nowak i Syn</t></is></c>"
                       "<c r=\"B2\" t=\"inlineStr\"><is><t>Łódź</t></is></c></row>"
                       "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>Zielińska</t></is></c>"
                       "<c r=\"B3\" t=\"inlineStr\"><is><t>Gdańsk</t></is></c></row>"
                       "</sheetData></worksheet>");
    parts.emplace_back("xl/worksheets/sheet1.xml", sales);
    parts.emplace_back("xl/styles.xml", styles);
    std::vector<ZipItem> items = items_of(parts);
    items[items.size() - 2].method = 0;
    const std::string zip = build_zip(items);
    const std::string cut_row = "<row r=\"25\"";
    return zip.substr(0, zip.find(cut_row) + cut_row.size() + 8);
}

// Bytes that are no ZIP package at all, nor any other kind of file the analysis names (control
// bytes keep them from passing for text).
inline std::string not_a_package() { return std::string("\x01\x02 To nie jest pakiet ZIP.\n\x00", 28); }

}  // namespace ostrevo::test
