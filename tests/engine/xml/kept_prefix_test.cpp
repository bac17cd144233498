// Where the prefix kept of a cut or damaged part may end, where the markup first fails, which end
// tags close such a prefix, and what the mend of a part too large to recover makes of it.
#include "engine/xml/kept_prefix.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/xml/xml_mend.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {
namespace {

// S leaves two elements open, so a case can append rows directly behind it, and a sound document
// must finish with "</sheetData></worksheet>".
const std::string S =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
const std::string SST = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
const std::string W =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";

// The kept length must fall back to the end of a closed record: a cell or row in a sheet, an si in
// a shared-string table, a paragraph in a document. A closed paragraph does not count while a
// paragraph around it is still open, so the text-box case ends behind "Raz", not behind "W ramce".
// In the theme case, which has no such records, the end of the last closed element serves instead.
TEST(KeptPrefix, EndsBehindTheLastWholeRecordNeverInsideATextOrAnAttribute)
{
    struct Case
    {
        const char* what;
        std::string data;
        std::string kept;
    };
    // The row is left open: a whole cell is a record even when its row never closes, so the prefix
    // may end right behind a1.
    const std::string a1 = "<row r=\"1\"><c r=\"A1\"><v>953.5378</v></c>";
    const Case cases[] = {
        {"cut inside a number", S + a1 + "<c r=\"B1\"><v>95", S + a1},
        {"cut inside a shared-string index", S + a1 + "<c r=\"B1\" t=\"s\"><v>53", S + a1},
        {"cut inside a reference", S + a1 + "<c r=\"B", S + a1},
        {"cut between a formula and its value", S + a1 + "<c r=\"B1\"><f>A1*2</f><v>19", S + a1},
        {"cut behind a whole row", S + a1 + "</row><row r=\"2\"><c r=", S + a1 + "</row>"},
        {"cut inside a shared string", SST + "<si><t>GENE5309</t></si><si><t>GENE53",
         SST + "<si><t>GENE5309</t></si>"},
        {"cut between the runs of a shared string", SST + "<si><t>A</t></si><si><r><t>B</t></r><r><t>C",
         SST + "<si><t>A</t></si>"},
        {"cut inside a paragraph", W + "<w:p><w:r><w:t>Akapit 1</w:t></w:r></w:p><w:p><w:r><w:t>Aka",
         W + "<w:p><w:r><w:t>Akapit 1</w:t></w:r></w:p>"},
        {"cut behind a paragraph inside another one",
         W + "<w:p><w:r><w:t>Raz</w:t></w:r></w:p><w:p><w:r><w:txbxContent><w:p><w:r><w:t>W "
             "ramce</w:t></w:r></w:p>",
         W + "<w:p><w:r><w:t>Raz</w:t></w:r></w:p>"},
        {"cut inside the text of a part without records",
         "<a:theme xmlns:a=\"urn:x\"><a:clr val=\"1\"/><a:name>Moty",
         "<a:theme xmlns:a=\"urn:x\"><a:clr val=\"1\"/>"},
        {"nothing whole", S + "<row r=\"1\"><c r=\"A1\"><v>1", ""},
        {"a byte-order mark and letters beyond ASCII ahead",
         "\xEF\xBB\xBF" + S +
             "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Zażółć</t></is></c><c r=\"B1\"><v>2",
         "\xEF\xBB\xBF" + S + "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Zażółć</t></is></c>"},
        {"an encoding whose offsets the parser does not keep",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>" + S + a1 + "<c r=\"B1\"><v>2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The function returns a byte count, so a byte-order mark and multi-byte letters count in
        // full. A result of 0 means nothing could be kept, and substr then gives the empty string
        // those cases expect.
        EXPECT_EQ(c.data.substr(0, whole_record_prefix(c.data, c.data.size())), c.kept);
    }
}

// Compares the result with a plain text search, over about two megabytes of rows. The search is a
// valid yardstick because the generated rows hold no comment, CDATA or text in which "</c>" or
// "</row>" could appear as anything but an end tag.
TEST(KeptPrefix, ALimitAnywhereInALargePartEndsAtTheLastCellOrRowBeforeIt)
{
    std::string data = S;
    for (int r = 1; r <= 20000; ++r)
        data += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                std::to_string(r * 7919 % 1000003) + ".25</v></c><c r=\"B" + std::to_string(r) +
                "\" t=\"inlineStr\"><is><t>Wiersz " + std::to_string(r) + "</t></is></c></row>";
    data += "</sheetData></worksheet>";
    // S is 88 bytes and the first row tag 11, so limit 100 stops one byte into the first cell and
    // expects 0. The last limit removes the 24 bytes of closing tags and 16 more, which cuts the B
    // cell of row 20000, so the end falls behind its A cell.
    for (size_t limit :
         {size_t(100), size_t(65536), size_t(65541), size_t(200001), data.size() / 2, data.size() - 40}) {
        SCOPED_TRACE(limit);
        const std::string head = data.substr(0, limit);
        const size_t cell = head.rfind("</c>");
        const size_t row = head.rfind("</row>");
        size_t expected = 0;
        if (cell != std::string::npos) expected = cell + 4;
        // The later of the two ends wins: behind a finished row that is "</row>", and inside the
        // next row it is that row's last "</c>", if it has one yet.
        if (row != std::string::npos) expected = std::max(expected, row + 6);
        EXPECT_EQ(whole_record_prefix(data, limit), expected);
    }
}

TEST(KeptPrefix, FindsWhereTheMarkupFirstFails)
{
    const std::string sound = S + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
    EXPECT_EQ(first_markup_error(sound, true), std::nullopt);
    // A prefix fails only as a whole document.
    EXPECT_EQ(first_markup_error(sound.substr(0, 80), false), std::nullopt);
    // The first 80 bytes stop inside the sheetData tag. The flag decides the outcome: true treats
    // the end of the data as the end of the document, false lets more follow.
    EXPECT_TRUE(first_markup_error(sound.substr(0, 80), true).has_value());

    // Damage inside the data: the failure is reported where it lies, not at the end.
    std::string mismatched = sound;
    const size_t at = mismatched.find("</v>");
    // The replacement has the same length, so the offsets in the damaged copy still match those in
    // the sound one.
    mismatched.replace(at, 4, "</w>");
    const auto error = first_markup_error(mismatched, true);
    ASSERT_TRUE(error.has_value());
    EXPECT_GE(*error, at);
    EXPECT_LE(*error, at + 4);

    std::string nul = sound;
    nul[sound.find("<row")] = '\0';
    const auto nul_error = first_markup_error(nul, false);
    ASSERT_TRUE(nul_error.has_value());
    // The offset is looked up in the sound copy, since the damaged one no longer contains "<row".
    // The error must show even with the flag false, because no further data could make a NUL
    // valid.
    EXPECT_LE(*nul_error, sound.find("<row") + 1);
}

}  // namespace

TEST(KeptPrefix, EndTagsCloseWhatStandsOpenWithItsPrefixes)
{
    struct Case
    {
        const char* what;
        std::string data;
        // An empty string means nothing is open, while nullopt means no end tags can be given. A
        // caller has to tell the two apart.
        std::optional<std::string> tags;
    };
    const Case cases[] = {
        {"a sheet cut behind a row", S + "<row r=\"1\"/>", "</sheetData></worksheet>"},
        {"prefixed names", W + "<w:p><w:r><w:t>A</w:t></w:r></w:p>", "</w:body></w:document>"},
        {"a closed root needs none", "<a><b/></a>", ""},
        {"markup that fails before the end", "<a><b></c>", std::nullopt},
        {"a document type, which the part could not keep", "<!DOCTYPE a [<!ENTITY e 'x'>]><a><b/>",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(end_tags_of_open_elements(c.data), c.tags);
    }
}

namespace {

// Counts what each source opened on `data` reads.
struct CountedSources
{
    std::string data;
    // One counter for each call of open(), in call order. They are shared because a source belongs
    // to whoever opened it and may be gone before the test looks at its count.
    std::vector<std::shared_ptr<size_t>> reads;

    std::unique_ptr<XmlByteSource> open()
    {
        struct Counted : XmlByteSource
        {
            XmlMemorySource bytes;
            std::shared_ptr<size_t> count;
            Counted(std::string_view d, std::shared_ptr<size_t> c) : bytes(d), count(std::move(c)) {}
            size_t read(char* out, size_t n) override
            {
                // Counts the bytes delivered, not the bytes asked for, so a large buffer near the
                // end does not inflate the figure.
                const size_t k = bytes.read(out, n);
                *count += k;
                return k;
            }
        };
        reads.push_back(std::make_shared<size_t>(0));
        return std::make_unique<Counted>(data, reads.back());
    }
};

}  // namespace

TEST(KeptPrefix, APartTooLargeToRecoverKeepsItsSoundBeginningWithoutReadingPastTheFailure)
{
    // Row 2 is left open behind a whole cell, so a mended part needs "</row>" ahead of the closing
    // tags in end.
    const std::string rows = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c>";
    const std::string end = "</sheetData></worksheet>";
    struct Case
    {
        const char* what;
        std::string data;
        bool fails;
        std::optional<std::string> bytes;
    };
    // The megabyte of blanks behind the damage is eight times the 1 << 17 bytes a later source may
    // read, so a pass that ran on to the end would exceed that limit.
    const Case cases[] = {
        {"a sound part", S + rows + "</row>" + end, false, std::nullopt},
        {"damage behind a whole cell, then much more", S + rows + "</wrong>" + std::string(1 << 20, ' ') + end,
         true, S + rows + "</row>" + end},
        {"a part that is no XML", std::string(1 << 20, '\0'), true, std::nullopt},
        {"damage inside the first record", S + "<row r=\"1\"><c r=\"A1\"><v>1</<" + end, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountedSources sources{c.data, {}};
        const LargePartMend mend = mend_large_part([&] { return sources.open(); });
        EXPECT_EQ(mend.fails, c.fails);
        EXPECT_EQ(mend.bytes, c.bytes);
        if (mend.bytes) {
            // The last whole cell ends exactly where "</wrong>" starts, so kept counts only bytes
            // taken from the source, without the end tags added to bytes.
            EXPECT_EQ(mend.kept, c.data.find("</wrong>"));
            EXPECT_NO_THROW(_safe_xml(*mend.bytes));
        }
        // Past the strict pass, no source reads much beyond where the markup fails.
        for (size_t i = 1; i < sources.reads.size(); ++i)
            EXPECT_LE(*sources.reads[i], size_t(1) << 17) << "source " << i;
    }
}

}  // namespace ostrevo
