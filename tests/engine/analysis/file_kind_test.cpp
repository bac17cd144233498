// What a file is, told from its bytes: the finding that names each kind, and what the standard
// repair and the salvage then do with the file.
#include "engine/analysis/file_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "engine/zip/zip_reader.h"
#include "tests/support/compound_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// Expected first in the cases whose bytes do not open as a ZIP, with the INFO verdict on the kind
// behind it. A case that does open as one (OpenDocument, a presentation, a workbook under a text
// extension) carries its single ERROR and not this finding; bytes of no known kind carry this
// finding alone.
const Finding NOT_ZIP{
    "ERROR", "NOT_OOXML_ZIP",
    "Plik nie jest poprawnym kontenerem OOXML/ZIP. Może być zaszyfrowany albo silnie uszkodzony."};
// The repair must log this last in each case, also where the container opens and only the kind is
// wrong. The salvage logs it once when it refuses, and its absence is how the test tells a salvage
// that went on from one that stopped.
const std::string REFUSAL = "Nie można automatycznie naprawić: plik nie jest prawidłowym OOXML ZIP.";
// Starts with a space because it is glued behind a finished sentence, as the last part of the
// FILE_CUT_SHORT messages. The test also looks for it as a suffix in the salvage's findings, so it
// has to stay at the very end of those messages.
const std::string SALVAGE_ADVICE =
    " Spróbuj ocalić dane (naprawa z ocaleniem danych, ostrevo-cli repair --salvage).";

// INFO is the level of a verdict that explains a NOT_ZIP standing before it; a kind told from
// inside a readable container is the only finding and is built with error() instead.
Finding info(const std::string& code, const std::string& message) { return {"INFO", code, message}; }
Finding error(const std::string& code, const std::string& message) { return {"ERROR", code, message}; }

// Encodes as a mail program would: three bytes become four characters, with a line break after
// each 76. The bytes 50 4B 03 give v = 0x504B03, whose six-bit groups 20, 4, 44 and 3 are "UEsD",
// the start of an encoded ZIP.
std::string base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char matters where char is signed: a byte such as 0xE2 would
        // otherwise widen to a negative number and set the bits above its own eight, spoiling the
        // groups taken from v.
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        // A last group of one byte gives two characters and "==", one of two bytes gives three and
        // "=". The missing bytes stay zero in v, so the bits that fill up the last real character
        // are zero.
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
        // A full line takes 78 characters with its CR LF, so a remainder of 76 means that 19
        // groups, or 57 input bytes, have been written since the last break. The size grows by
        // four at a time and 76 is a multiple of four, so the test cannot step over it.
        if (out.size() % 78 == 76) out += "\r\n";
    }
    // The closing break is added whatever came before, so the boundary line put behind this text
    // starts on a line of its own. Input whose length is a multiple of 57 has just had a break and
    // ends with an empty line.
    return out + "\r\n";
}

// The boundary here has to match the closing "--graniczny--" the cases append. The name= line
// begins with a space because it continues the header above it, and the empty line at the end
// separates the headers from the base64 text.
const std::string MIME_HEAD =
    "--graniczny\r\nContent-Type: application/octet-stream;\r\n name=\"dane.xlsx\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n";

// Two stored entries of 1000 bytes each: the first ends at 1035, the second at 2070, and the
// package would end with a directory of 2 * (46 + 5) + 22 = 124 bytes.
std::string two_stored_entries()
{
    // Method 0 keeps the data at its full length, which is what makes the offsets computable: a
    // local header of 30 bytes, a name of 5 and 1000 of data end at 1035. Deflated, a run of one
    // letter would shrink to a few bytes and the cuts at 1500 would miss the package.
    return build_zip({ZipItem{.name = "a.xml", .data = std::string(1000, 'a'), .method = 0},
                      ZipItem{.name = "b.xml", .data = std::string(1000, 'b'), .method = 0}});
}

// Builds the smallest package that names itself an OpenDocument file of the given type. The
// mimetype entry comes first and is stored, as that format asks, so its text can be read as it
// stands near the start of the file. "spreadsheet" and "text" lead to advice with an extension,
// "chart" to the advice without one.
std::string odf(const std::string& type)
{
    return build_zip(
        {ZipItem{.name = "mimetype", .data = "application/vnd.oasis.opendocument." + type, .method = 0},
         ZipItem{.name = "content.xml", .data = "<office:document-content/>"}});
}

// What the salvage does with the file: refuses it as another kind, goes on and finds no
// document in it, or writes a copy.
enum class Salvage { refused, tried, copied };

// One file and what is expected of it in analysis, repair and salvage. Each case needs at least
// one finding, since the test reads the last one to learn the verdict.
struct Case
{
    // Also the name the file gets on disk. Its extension is part of the input: the same kind of
    // content brings different advice under .xlsx and .docx, and a sound workbook becomes a
    // finding only because it is called .docm.
    std::string name;
    std::string bytes;
    // Compared whole, so order, level, code and the exact text all count. Analysis and repair must
    // both return this list, and so must a salvage that refuses.
    std::vector<Finding> findings;
    // Refusal is the default because most kinds are sound documents of another sort or hold no
    // data; the cut files and the attachments that decode have to state their outcome.
    Salvage salvage = Salvage::refused;
};

// A stored sound workbook whose last entry, 2000 bytes, is cut 1500 bytes before its end: the
// package it was is exactly the whole built one, since the cut falls into its last entry.
struct CutWorkbook
{
    std::string whole;
    std::string cut;
    // The whole percentage of the package that is left, as text ready to go into the expected
    // message.
    std::string share;
};

CutWorkbook cut_workbook()
{
    std::vector<ZipItem> items = items_of(sound_workbook_parts());
    for (ZipItem& item : items) item.method = 0;
    // Stored and put last, so that its data stands directly before the directory and the cut
    // removes nothing from the workbook's own parts. This is why the salvage can still write a
    // copy from what is left.
    items.push_back(ZipItem{.name = "xl/media/obraz.bin", .data = std::string(2000, 'x'), .method = 0});
    CutWorkbook out;
    out.whole = build_zip(items);
    // The 1500 bytes taken off hold the whole directory first and then the end of the picture's
    // data. The directory, with its 22 closing bytes, must therefore stay under 1500, or the cut
    // would no longer reach into the last entry; adding many parts to the sound workbook could
    // break this.
    out.cut = out.whole.substr(0, out.whole.size() - 1500);
    // Integer division rounds down, in step with the shares written out in the cases: 1500 of 2194
    // bytes is 68.4 and reads 68, 1500 of 4000 is 37.5 and reads 37.
    out.share = std::to_string(out.cut.size() * 100 / out.whole.size());
    return out;
}

}  // namespace

// Runs every case through the analysis, the repair and the salvage in turn. The repair must refuse
// them all; the salvage is held to the outcome the case names, and where it writes a copy of an
// attachment, the decoded workbook is opened again and compared with its source.
TEST(FileKind, EachKindIsNamedAndTheRepairsActOnIt)
{
    // The cut falls into the second entry: its data begins at 1070, so 430 of its 1000 bytes
    // remain, while the first entry is whole. No part of a document is among them, so the salvage
    // is tried but has nothing to write.
    const std::string cut = two_stored_entries().substr(0, 1500);
    const std::string sheet = build_zip(sound_workbook_parts());
    const CutWorkbook book = cut_workbook();
    // Where the zeros begin in the case that fills the lost end again. That case adds 1500 zeros,
    // exactly what was cut, so its size equals the whole package and the expected share is the
    // same as without them.
    const std::string book_cut_at = std::to_string(book.cut.size());
    std::string long_utf16;
    // The explicit length of 8 is needed because the literal holds zero bytes and would otherwise
    // end after "a". Each round is the line "a;b" in UTF-16 with the low byte first, and 20000 of
    // them make 160000 bytes.
    for (int i = 0; i < 20000; ++i) long_utf16 += std::string("a\0;\0b\0\n\0", 8);
    std::string huge_entry = two_stored_entries().substr(0, 1500);
    // Offset 18 of a local header holds the compressed size in four bytes, lowest first, so these
    // read as 0x7FFFFFFF = 2147483647. The 1500 bytes present are then far below one percent,
    // which is the case for the message without a number.
    huge_entry.replace(18, 4, "\xFF\xFF\xFF\x7F");
    // Literals that contain zero bytes are given with their length, to be counted again when the
    // text changes. Some are split in two, as "\xFE" before "a" or "\x06" before "DataSpaces",
    // because a hex escape would swallow a following letter from a to f as another digit.
    const Case cases[] = {
        {"pusty.xlsx",
         "",
         {NOT_ZIP, info("FILE_EMPTY",
                        "Plik jest pusty (ma 0 bajtów): nie ma w nim danych do odzyskania. Przywróć "
                        "wcześniejszą wersję pliku albo kopię zapasową.")}},
        {"zera.docx",
         std::string(300000, '\0'),
         {NOT_ZIP,
          info("FILE_ZEROED",
               "Plik zawiera same zera (tak zostawia go przerwana synchronizacja albo awaria komputera): nie "
               "ma w nim danych do odzyskania. Przywróć wcześniejszą wersję pliku albo kopię zapasową.")}},
        // 1500 bytes of a package of at least 2070 + 124 bytes.
        {"ucięty.xlsx",
         cut,
         {NOT_ZIP, info("FILE_CUT_SHORT",
                        "Plik jest ucięty: brakuje jego końca ze spisem zawartości archiwum. Zachowało się "
                        "najwyżej około 68 % pliku." +
                            SALVAGE_ADVICE)},
         Salvage::tried},
        // The same behind zeros to 4000 bytes: the file's own size bounds the package.
        {"zera_na_końcu.xlsx",
         cut + std::string(2500, '\0'),
         {NOT_ZIP, info("FILE_CUT_SHORT",
                        "Plik jest ucięty: brakuje jego końca ze spisem zawartości archiwum. Od bajtu 1500 "
                        "do końca plik zawiera same zera. Zachowało się najwyżej około 37 % pliku." +
                            SALVAGE_ADVICE)},
         Salvage::tried},
        {"ucięty_arkusz.xlsx",
         book.cut,
         {NOT_ZIP, info("FILE_CUT_SHORT",
                        "Plik jest ucięty: brakuje jego końca ze spisem zawartości archiwum. Zachowało się "
                        "najwyżej około " +
                            book.share + " % pliku." + SALVAGE_ADVICE)},
         Salvage::copied},
        {"wyzerowany_koniec.xlsx",
         book.cut + std::string(1500, '\0'),
         {NOT_ZIP, info("FILE_CUT_SHORT",
                        "Plik jest ucięty: brakuje jego końca ze spisem zawartości archiwum. Od bajtu " +
                            book_cut_at + " do końca plik zawiera same zera. Zachowało się najwyżej około " +
                            book.share + " % pliku." + SALVAGE_ADVICE)},
         Salvage::copied},
        // A cut entry that declares two gigabytes.
        {"olbrzym.xlsx",
         huge_entry,
         {NOT_ZIP,
          info("FILE_CUT_SHORT",
               "Plik jest ucięty: brakuje jego końca ze spisem zawartości archiwum. Zachowało się mniej "
               "niż 1 % pliku." +
                   SALVAGE_ADVICE)},
         Salvage::tried},
        // A cut entry that records its sizes only behind its data: its length is unknown.
        {"bez_rozmiaru.xlsx",
         build_zip(
             {ZipItem{.name = "a.xml", .data = std::string(3000, 'a'), .method = 0, .data_descriptor = true}})
             .substr(0, 1000),
         {NOT_ZIP,
          info("FILE_CUT_SHORT",
               "Plik jest ucięty: brakuje jego końca ze spisem zawartości archiwum." + SALVAGE_ADVICE)},
         Salvage::tried},
        {"hasło.docx",
         build_compound({"EncryptionInfo", "EncryptedPackage",
                         "\x06"
                         "DataSpaces"}),
         {NOT_ZIP, info("FILE_ENCRYPTED",
                        "Plik jest zabezpieczony hasłem (zaszyfrowany), a nie uszkodzony. Otwórz go w "
                        "programie biurowym i podaj hasło.")}},
        {"stary.xlsx",
         build_compound({"Workbook", "\x05SummaryInformation"}),
         {NOT_ZIP,
          info("FILE_LEGACY_BINARY",
               "Plik jest skoroszytem w starszym formacie binarnym (.xls) zapisanym z innym rozszerzeniem, a "
               "nie uszkodzonym plikiem. Zmień rozszerzenie na .xls i otwórz go w arkuszu kalkulacyjnym.")}},
        {"bardzo_stary.xlsx",
         build_compound({"Book"}),
         {NOT_ZIP,
          info("FILE_LEGACY_BINARY",
               "Plik jest skoroszytem w starszym formacie binarnym (.xls) zapisanym z innym rozszerzeniem, a "
               "nie uszkodzonym plikiem. Zmień rozszerzenie na .xls i otwórz go w arkuszu kalkulacyjnym.")}},
        // Enough streams for a directory of two sectors.
        {"stary.docx",
         build_compound({"1Table", "Data", "ObjectPool", "CompObj", "WordDocument", "x"}),
         {NOT_ZIP, info("FILE_LEGACY_BINARY",
                        "Plik jest dokumentem tekstowym w starszym formacie binarnym (.doc) zapisanym z "
                        "innym rozszerzeniem, a nie uszkodzonym plikiem. Zmień rozszerzenie na .doc i otwórz "
                        "go w edytorze tekstu.")}},
        {"inny.xlsx",
         build_compound({"Contents"}),
         {NOT_ZIP, info("FILE_COMPOUND",
                        "Plik jest w starszym formacie binarnym programów biurowych, a nie w formacie OOXML; "
                        "nie da się ustalić, jaki to dokument, a jego spis zawartości może być uszkodzony. "
                        "Spróbuj otworzyć go w programie biurowym, który go utworzył.")}},
        {"pętla.xlsx",
         build_compound({"a", "b", "c", "d", "Workbook"}, {.directory_loop = true}),
         {NOT_ZIP, info("FILE_COMPOUND",
                        "Plik jest w starszym formacie binarnym programów biurowych, a nie w formacie OOXML; "
                        "nie da się ustalić, jaki to dokument, a jego spis zawartości może być uszkodzony. "
                        "Spróbuj otworzyć go w programie biurowym, który go utworzył.")}},
        {"poza_plikiem.xlsx",
         build_compound({"Workbook"}, {.directory_past_end = true}),
         {NOT_ZIP, info("FILE_COMPOUND",
                        "Plik jest w starszym formacie binarnym programów biurowych, a nie w formacie OOXML; "
                        "nie da się ustalić, jaki to dokument, a jego spis zawartości może być uszkodzony. "
                        "Spróbuj otworzyć go w programie biurowym, który go utworzył.")}},
        {"nagłówek.docx",
         build_compound({"WordDocument"}).substr(0, 300),
         {NOT_ZIP, info("FILE_COMPOUND",
                        "Plik jest w starszym formacie binarnym programów biurowych, a nie w formacie OOXML; "
                        "nie da się ustalić, jaki to dokument, a jego spis zawartości może być uszkodzony. "
                        "Spróbuj otworzyć go w programie biurowym, który go utworzył.")}},
        {"wydruk.xlsx",
         "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n",
         {NOT_ZIP, info("FILE_PDF",
                        "Plik jest dokumentem PDF, a nie dokumentem OOXML. Zmień rozszerzenie na .pdf i "
                        "otwórz go w przeglądarce plików PDF.")}},
        {"pismo.docx",
         "{\\rtf1\\ansi\\deff0 Zażółć}",
         {NOT_ZIP, info("FILE_RTF",
                        "Plik jest dokumentem RTF zapisanym z innym rozszerzeniem, a nie uszkodzonym "
                        "plikiem. Zmień rozszerzenie na .rtf i otwórz go w edytorze tekstu.")}},
        {"strona.xlsx",
         "\xEF\xBB\xBF\r\n<html xmlns:o=\"urn:x\"><body><table><tr><td>1</td></tr></table></body></html>",
         {NOT_ZIP, info("FILE_HTML",
                        "Plik jest stroną internetową (HTML), a nie dokumentem OOXML; tak zapisują tabele "
                        "niektóre programy, nadając im rozszerzenie pliku biurowego. Zmień rozszerzenie na "
                        ".html albo otwórz go w arkuszu kalkulacyjnym i zapisz ponownie jako .xlsx.")}},
        {"strona.docx",
         "<!DOCTYPE html>\n<html><p>Tekst</p></html>",
         {NOT_ZIP, info("FILE_HTML",
                        "Plik jest stroną internetową (HTML), a nie dokumentem OOXML; tak zapisują tabele "
                        "niektóre programy, nadając im rozszerzenie pliku biurowego. Zmień rozszerzenie na "
                        ".html albo otwórz go w edytorze tekstu i zapisz ponownie jako .docx.")}},
        {"archiwum_strony.xlsx",
         "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"x\"\r\n\r\n--x\r\nContent-Type: "
         "text/html\r\n\r\n<html></html>\r\n",
         {NOT_ZIP,
          info("FILE_HTML",
               "Plik jest zapisaną stroną internetową w jednym pliku (.mht), a nie dokumentem OOXML. Zmień "
               "rozszerzenie na .mht albo otwórz go w arkuszu kalkulacyjnym i zapisz ponownie jako .xlsx.")}},
        {"arkusz_xml.xlsx",
         "<?xml version=\"1.0\"?>\n<Workbook><Worksheet/></Workbook>\n",
         {NOT_ZIP,
          info("FILE_XML",
               "Plik jest zwykłym plikiem XML, a nie spakowanym dokumentem OOXML. Zmień rozszerzenie na .xml "
               "albo otwórz go w arkuszu kalkulacyjnym i zapisz ponownie jako .xlsx.")}},
        {"tabela.xlsx",
         "Nazwa;Kwota\r\nŻółw;12,50\r\n",
         {NOT_ZIP, info("FILE_TEXT",
                        "Plik jest zwykłym plikiem tekstowym z tabelą (CSV), a nie dokumentem OOXML, i nie "
                        "jest uszkodzony. Zmień rozszerzenie na .csv i otwórz go albo zaimportuj jako tekst "
                        "w arkuszu kalkulacyjnym.")}},
        // Single-byte text in a code page, not UTF-8.
        {"notatka.docx",
         "Notatka z zebrania \xB9\xE6\n",
         {NOT_ZIP,
          info("FILE_TEXT",
               "Plik jest zwykłym plikiem tekstowym, a nie dokumentem OOXML, i nie jest uszkodzony. Zmień "
               "rozszerzenie na .txt i otwórz go w edytorze tekstu albo zaimportuj jako tekst.")}},
        {"unicode.xlsx",
         std::string("\xFF\xFE"
                     "a\0;\0b\0\r\0\n\0",
                     12),
         {NOT_ZIP, info("FILE_TEXT",
                        "Plik jest zwykłym plikiem tekstowym z tabelą (CSV), a nie dokumentem OOXML, i nie "
                        "jest uszkodzony. Zmień rozszerzenie na .csv i otwórz go albo zaimportuj jako tekst "
                        "w arkuszu kalkulacyjnym.")}},
        // Larger than the head the recognition reads: its tail is read as UTF-16 too.
        {"duży_unicode.xlsx",
         "\xFF\xFE" + long_utf16,
         {NOT_ZIP,
          info("FILE_TEXT",
               "Plik jest zwykłym plikiem tekstowym z tabelą (CSV), a nie dokumentem OOXML, i nie jest "
               "uszkodzony. Zmień rozszerzenie na .csv i otwórz go albo zaimportuj jako tekst w arkuszu "
               "kalkulacyjnym.")}},
        {"śmieci.xlsx", std::string("\x01\x02\x03garbage\x00\x7F", 12), {NOT_ZIP}},
        {"załącznik.xlsx",
         MIME_HEAD + base64(sheet) + "--graniczny--\r\n",
         {NOT_ZIP, info("FILE_ENCODED_ATTACHMENT",
                        "Plik jest załącznikiem poczty zapisanym w postaci zakodowanej (jako tekst base64), "
                        "a nie samym dokumentem. Naprawa z ocaleniem danych (ostrevo-cli repair --salvage) "
                        "zdekoduje go; można też zapisać załącznik ponownie z programu pocztowego.")},
         Salvage::copied},
        {"sam_base64.xlsx",
         base64(sheet),
         {NOT_ZIP, info("FILE_ENCODED_ATTACHMENT",
                        "Plik jest załącznikiem poczty zapisanym w postaci zakodowanej (jako tekst base64), "
                        "a nie samym dokumentem. Naprawa z ocaleniem danych (ostrevo-cli repair --salvage) "
                        "zdekoduje go; można też zapisać załącznik ponownie z programu pocztowego.")},
         Salvage::copied},
        // Text that only starts like an attachment: the decoding fails and nothing is written.
        {"zepsuty_base64.xlsx",
         MIME_HEAD + "UEsDBBQAAAAIAA!!nie base64!!\r\n",
         {NOT_ZIP, info("FILE_ENCODED_ATTACHMENT",
                        "Plik jest załącznikiem poczty zapisanym w postaci zakodowanej (jako tekst base64), "
                        "a nie samym dokumentem. Naprawa z ocaleniem danych (ostrevo-cli repair --salvage) "
                        "zdekoduje go; można też zapisać załącznik ponownie z programu pocztowego.")}},
        {"tabela.xlsx.ods.xlsx",
         odf("spreadsheet"),
         {error("FILE_OPENDOCUMENT",
                "Plik jest dokumentem w formacie OpenDocument (.ods), a nie w formacie OOXML; to inny rodzaj "
                "dokumentu, nie uszkodzenie. Zmień rozszerzenie na .ods i otwórz go w programie biurowym.")}},
        {"tekst_odf.docx",
         odf("text"),
         {error("FILE_OPENDOCUMENT",
                "Plik jest dokumentem w formacie OpenDocument (.odt), a nie w formacie OOXML; to inny rodzaj "
                "dokumentu, nie uszkodzenie. Zmień rozszerzenie na .odt i otwórz go w programie biurowym.")}},
        {"rysunek.docx",
         odf("chart"),
         {error("FILE_OPENDOCUMENT",
                "Plik jest dokumentem w formacie OpenDocument, a nie w formacie OOXML; to inny rodzaj "
                "dokumentu, nie uszkodzenie. Nadaj mu właściwe rozszerzenie i otwórz go w programie "
                "biurowym.")}},
        {"binarny.xlsx",
         build_zip({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.bin", "\x83\x01"}}),
         {error("FILE_BINARY_WORKBOOK",
                "Plik jest skoroszytem binarnym (.xlsb) zapisanym z innym rozszerzeniem; to inny rodzaj "
                "dokumentu, nie uszkodzenie. Zmień rozszerzenie na .xlsb i otwórz go w arkuszu "
                "kalkulacyjnym.")}},
        {"slajdy.docx",
         build_zip({{"[Content_Types].xml", "<Types/>"}, {"ppt/presentation.xml", "<p:presentation/>"}}),
         {error("FILE_OTHER_OOXML",
                "Plik jest prezentacją (.pptx), a nie arkuszem ani dokumentem tekstowym; to inny rodzaj "
                "dokumentu, nie uszkodzenie. Zmień rozszerzenie na .pptx i otwórz go w programie do "
                "prezentacji.")}},
        {"pismo.xlsx",
         build_zip(sound_document_parts()),
         {error("FILE_OTHER_OOXML",
                "Plik jest dokumentem tekstowym (.docx) zapisanym z rozszerzeniem arkusza; to inny rodzaj "
                "dokumentu, nie uszkodzenie. Zmień rozszerzenie na .docx i otwórz go w edytorze tekstu.")}},
        {"arkusz.docm",
         sheet,
         {error("FILE_OTHER_OOXML",
                "Plik jest skoroszytem (.xlsx) zapisanym z rozszerzeniem dokumentu tekstowego; to inny "
                "rodzaj dokumentu, nie uszkodzenie. Zmień rozszerzenie na .xlsx i otwórz go w arkuszu "
                "kalkulacyjnym.")}},
    };
    const OfficeRepairEngine engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each case, so that no output or backup of an earlier one can be met by
        // the next.
        TempDir dir;
        const std::string path = write_zip(dir, c.bytes, c.name);
        const std::string fresh = "świeży_" + c.name;  // the salvage runs on a copy of its own
        write_file(dir / fresh, c.bytes);

        EXPECT_EQ(engine.analyze(path).findings, c.findings);

        std::vector<std::string> log;
        // The empty output path leaves the choice of a name to the engine, which is why the test
        // asks the report where a copy went and expects that path to stay empty on refusal.
        const RepairReport repaired =
            engine.repair(path, "", [&](const std::string& l) { log.push_back(l); });
        EXPECT_EQ(repaired.findings, c.findings);
        EXPECT_TRUE(repaired.output_path.empty());
        // Has to stop the test rather than just note a failure, since back() on an empty log is
        // undefined.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), REFUSAL);

        // Both runs append to the same log. Without clearing it, the refusal of the repair would
        // be counted again below: 2 instead of 1 for a refused file, 1 instead of 0 for the
        // others.
        log.clear();
        const RepairReport salvaged =
            engine.salvage((dir / fresh).string(), "", [&](const std::string& l) { log.push_back(l); });
        const bool copied = c.salvage == Salvage::copied;
        // Only a written copy counts as success. A salvage that was tried and found no document
        // reports failure and no output path, just like a refused one; the two differ in the
        // refusal line counted below.
        EXPECT_EQ(salvaged.success, copied);
        EXPECT_EQ(!salvaged.output_path.empty(), copied);
        EXPECT_EQ(std::count(log.begin(), log.end(), REFUSAL), c.salvage == Salvage::refused ? 1 : 0);
        if (c.salvage == Salvage::refused) {
            EXPECT_EQ(salvaged.findings, c.findings);
            // A refusal has to come before the salvage touches anything: no backup is made and no
            // action is recorded.
            EXPECT_TRUE(salvaged.backup_path.empty());
            EXPECT_TRUE(salvaged.actions.empty());
        }
        // The salvage's own report does not send the user on to the salvage.
        if (c.salvage != Salvage::refused) {
            for (const Finding& f : salvaged.findings) EXPECT_FALSE(f.message.ends_with(SALVAGE_ADVICE)) << f.message;
        }
        // The emptiness check comes first because a refused salvage has no actions to index.
        // Decoding must be the first action, as whatever else is done works on the decoded
        // package.
        const bool decoded =
            !salvaged.actions.empty() && salvaged.actions[0].type == ActionType::attachment_decoded;
        // Holds in both directions: an attachment that was copied must show the decoding, and a
        // cut workbook that was copied must not. The attachment with broken base64 has the same
        // verdict but is refused, so copied is false and no decoding may be reported.
        EXPECT_EQ(decoded, copied && c.findings.back().code == "FILE_ENCODED_ATTACHMENT");
        if (decoded) {
            EXPECT_EQ(salvaged.repaired_actions[0],
                      "Zdekodowano załącznik poczty zapisany jako tekst base64.");
            // The decoded package is the one encoded: its entries read whole and keep their data.
            const std::string decoded_sheet =
                ZipArchive(salvaged.output_path).read("xl/worksheets/sheet1.xml");
            for (const auto& [name, data] : sound_workbook_parts()) {
                if (name == "xl/worksheets/sheet1.xml") {
                    EXPECT_EQ(decoded_sheet, data);
                }
            }
            // The encoded workbook was sound, so the decoding is all there was to do; a second
            // action would mean that the salvage changed the package beyond that.
            EXPECT_EQ(salvaged.actions.size(), 1u);
        }
    }
}

// The counterpart of the cases above: real documents must not be taken for another kind. Other
// findings are allowed in them, only codes that begin with FILE_ are not.
TEST(FileKind, SoundSamplesGetNoVerdict)
{
    const std::filesystem::path samples = OSTREVO_SAMPLES_DIR;
    if (!std::filesystem::exists(samples)) GTEST_SKIP() << "no samples at " << samples;
    const OfficeRepairEngine engine;
    // Counts the samples that were really judged. Files of kind UNKNOWN are passed over, so a
    // folder holding nothing else would leave the loop without a single check; the final
    // expectation turns that into a failure.
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(samples)) {
        const RepairReport report = engine.analyze(entry.path().string());
        if (report.kind == "UNKNOWN") continue;
        ++seen;
        // rfind with position 0 can match only at the start, so it returns 0 exactly when the code
        // begins with "FILE_" and npos otherwise.
        for (const Finding& f : report.findings)
            EXPECT_NE(f.code.rfind("FILE_", 0), 0u) << entry.path() << f.code;
    }
    EXPECT_GT(seen, 0);
}

// Tests the decision by itself, on reports made by hand, so no file is read. A yes for the salvage
// does not promise a copy: empty and zeroed files get one here, yet the salvage of such files in
// the first test still ends in refusal.
TEST(FileKind, OnlyDocumentsOfOtherKindsStopTheSalvage)
{
    // Puts the verdict second, behind NOT_ZIP, as the analysis reports it for bytes that are no
    // ZIP. The two codes that the analysis gives alone, FILE_OPENDOCUMENT and FILE_OTHER_OOXML,
    // must be recognised in this place as well.
    const auto report = [](const std::string& code) {
        RepairReport r;
        r.findings = {NOT_ZIP, info(code, "")};
        return r;
    };
    // These kinds separate the two modes: the file may be a damaged or wrapped document, so the
    // salvage may go on, while the standard repair has no package to work on.
    for (const char* code : {"FILE_EMPTY", "FILE_ZEROED", "FILE_CUT_SHORT", "FILE_ENCODED_ATTACHMENT"}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(kind_rebuildable(report(code), Rebuild::salvage));
        EXPECT_FALSE(kind_rebuildable(report(code), Rebuild::repair));
    }
    // Here the file is a document of another kind or is locked by a password, so there is nothing
    // to rebuild as OOXML and even the salvage is turned away.
    for (const char* code : {"FILE_ENCRYPTED", "FILE_LEGACY_BINARY", "FILE_COMPOUND", "FILE_PDF", "FILE_TEXT",
                             "FILE_OPENDOCUMENT", "FILE_OTHER_OOXML"}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(kind_rebuildable(report(code), Rebuild::salvage));
    }
    // Ordinary damage inside a readable package carries no verdict on the kind, so neither mode
    // may be stopped by it, even though the finding is an ERROR.
    RepairReport damaged;
    damaged.findings = {error("CRC_ERROR", "Błąd CRC w części: a.xml")};
    EXPECT_TRUE(kind_rebuildable(damaged, Rebuild::repair));
    EXPECT_TRUE(kind_rebuildable(damaged, Rebuild::salvage));
}
