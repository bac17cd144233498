// The command line on files of other kinds: the verdict in the JSON, the exit codes, and what
// the salvage writes.
#include "tests/cli/cli_support.h"
#include "tests/support/compound_file.h"

namespace ostrevo::test {
namespace {

TEST_F(CliTest, FilesOfOtherKindsAreNamedAndNotRebuilt)
{
    // The extension says xlsx while the content says OpenDocument. The mimetype entry comes first
    // and is stored, as that format wants, so its text can be read straight from the start of the
    // archive.
    const std::string odf = write(
        "Tabela.xlsx", build_zip({ZipItem{.name = "mimetype",
                                          .data = "application/vnd.oasis.opendocument.spreadsheet",
                                          .method = 0},
                                  ZipItem{.name = "content.xml", .data = "<office:document-content/>"}}));
    // An encrypted Office document is a compound file with these two streams, not a ZIP package.
    const std::string encrypted = write("Tajne.docx", build_compound({"EncryptionInfo", "EncryptedPackage"}));

    const CliRun analysed = run_args({"analyze", "--json", odf, encrypted});
    EXPECT_EQ(analysed.code, 1) << analysed.err;
    const std::vector<Json> docs = json_lines(analysed.out);
    ASSERT_EQ(docs.size(), 2u);
    // Exactly one finding: the parts a workbook would need are not reported as missing from a file
    // of another kind.
    ASSERT_EQ(docs[0]["findings"].size(), 1u);
    EXPECT_EQ(docs[0]["findings"][0]["code"], "FILE_OPENDOCUMENT");
    EXPECT_EQ(docs[0]["error_count"], 1);
    // FILE_ENCRYPTED comes second and as INFO, so it adds nothing to the error count; the one
    // error is the finding before it.
    ASSERT_EQ(docs[1]["findings"].size(), 2u);
    EXPECT_EQ(docs[1]["findings"][1]["code"], "FILE_ENCRYPTED");
    EXPECT_EQ(docs[1]["findings"][1]["severity"], "INFO");
    EXPECT_EQ(docs[1]["error_count"], 1);

    // Counted after both sources are written, so an equal count afterwards shows that the salvage
    // left neither a copy nor a backup.
    const size_t before = files_in_dir();
    const CliRun salvaged = run_args({"repair", "--salvage", "--json", odf, encrypted});
    EXPECT_EQ(salvaged.code, 1) << salvaged.err;
    EXPECT_EQ(files_in_dir(), before);
}

TEST_F(CliTest, TheSalvageDecodesAnAttachmentSavedAsText)
{
    // The package's bytes as base64 in lines of 76 letters, behind the headers of its MIME part.
    const std::string zip = build_zip(sound_document_parts());
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The empty line at the end closes the headers; the base64 text starts after it.
    std::string text = "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n";
    for (size_t i = 0; i < zip.size(); i += 3) {
        const size_t n = std::min<size_t>(3, zip.size() - i);
        uint32_t v = 0;
        // Packs three bytes into 24 bits, with zeros for those past the end. The cast to unsigned
        // char keeps bytes from 0x80 up from being sign-extended over the others.
        for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(zip[i + k]) : 0u);
        // A group of n bytes gives n + 1 letters and is filled up with '='. A lone last byte 0x4D
        // makes v 0x4D0000, whose top six-bit values are 19 and 16: "TQ==".
        for (size_t k = 0; k < 4; ++k) text += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
        // 19 groups of 4 letters make the line of 76.
        if ((i / 3 + 1) % 19 == 0) text += '\n';
    }
    const std::string src = write("Pismo.docx", text + "\n");

    const CliRun r = run_args({"repair", "--salvage", "--json", src});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<Json> docs = json_lines(r.out);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["repaired_actions"][0], "Zdekodowano załącznik poczty zapisany jako tekst base64.");
    EXPECT_TRUE(fs::exists(dir / "Pismo_NAPRAWIONY.docx"));
    // The same source without --salvage exits with 1: the decoding belongs to the salvage alone.
    EXPECT_EQ(run_args({"repair", src}).code, 1);
}

}  // namespace
}  // namespace ostrevo::test
