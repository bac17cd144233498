// Word checks of the analysis: typical parts that are missing, and what the document holds
// (comments, tracked changes, macros, media and charts, headers and footers).
#include "engine/analysis/word_checks.h"

#include <string_view>

#include "engine/xml/xml_policy.h"

namespace ostrevo {
namespace {

constexpr const char* WORD_MAIN_PART = "word/document.xml";

// Insertions and deletions at any depth below the root of the main part, in the transitional
// WordprocessingML namespace only.
class TrackChangesCollector : public PartCollector
{
  public:
    long long insertions = 0;
    long long deletions = 0;

    void start_element(const XmlStartTag& t) override
    {
        // The root is skipped whatever its name, so only elements below it can add to the counts.
        if (t.depth == 0) return;
        // Each start tag adds one, whatever it encloses: an `ins` around three runs is one
        // insertion. Other kinds of tracked change, such as moves, aren't counted.
        if (t.local == "ins" && t.in(NS_MAIN_WORD))
            ++insertions;
        else if (t.local == "del" && t.in(NS_MAIN_WORD))
            ++deletions;
    }
    void end_element(int) override {}
    // The counts need start tags alone, so the collector asks for no other events.
    unsigned hears() const override { return hears_start; }
};

}  // namespace

std::unique_ptr<PartCollector> make_track_changes_collector()
{
    return std::make_unique<TrackChangesCollector>();
}

void _analyze_word(Package&, const NameSet& names, RepairReport& report)
{
    // A package without the main Word part gets no warning, as the other two parts are only
    // expected beside it.
    if (!names.count(WORD_MAIN_PART)) return;
    for (const char* part : {"word/styles.xml", "word/settings.xml"}) {
        // Each part is judged by its presence among the entry names; its content isn't read. If
        // both are missing, two warnings follow.
        if (names.count(part)) continue;
        report.findings.push_back({"WARNING", "WORD_OPTIONAL_CORE_MISSING",
                                   std::string("Brak typowej części Word: ") + part +
                                       ". Dokument może się otworzyć, ale warto ją zweryfikować.",
                                   part, false});
    }
}

void _scan_word_extended(Package& zf, const NameSet& names, RepairReport& report)
{
    if (names.count("word/comments.xml"))
        report.findings.push_back(
            {"INFO", "WORD_COMMENTS", "Dokument zawiera komentarze.", "word/comments.xml", false});

    if (names.count(WORD_MAIN_PART)) {
        // The type asked for must be the one that `make_track_changes_collector` creates, since
        // the counts are read straight from its fields. A null result is passed over without a
        // finding.
        const auto* changes =
            zf.collected<TrackChangesCollector>(WORD_MAIN_PART, PartCheck::WordTrackChanges);
        // One kind of change is enough; the text then gives both numbers, so three insertions
        // alone show as 3 and 0.
        if (changes && (changes->insertions != 0 || changes->deletions != 0))
            report.findings.push_back(
                {"INFO", "TRACK_CHANGES",
                 "Wykryto śledzenie zmian: wstawienia=" + std::to_string(changes->insertions) +
                     ", usunięcia=" + std::to_string(changes->deletions) + ".",
                 WORD_MAIN_PART, false});
    }

    // Found by the entry name alone; the macro project isn't opened.
    if (names.count("word/vbaProject.bin"))
        report.findings.push_back(
            {"INFO", "VBA_PROJECT", "Dokument Word zawiera makra VBA.", "word/vbaProject.bin", false});

    const size_t media = count_names(names, "word/media/");
    const size_t charts = count_names(names, "word/charts/");
    // Either kind brings the note, which then states both counts, a zero included.
    if (media || charts)
        report.findings.push_back(
            {"INFO", "WORD_MEDIA",
             "Dokument zawiera media=" + std::to_string(media) + ", wykresy=" + std::to_string(charts) + ".",
             "word", false});

    size_t headers = 0;
    size_t footers = 0;
    // Headers and footers are counted in one walk over the names. These are parts of the package,
    // not uses in the document's sections.
    for (const std::string& name : names) {
        if (is_numbered_part(name, "word/header", ".xml"))
            ++headers;
        else if (is_numbered_part(name, "word/footer", ".xml"))
            ++footers;
    }
    if (headers || footers)
        report.findings.push_back(
            {"INFO", "WORD_HEADERS_FOOTERS",
             "Nagłówki=" + std::to_string(headers) + ", stopki=" + std::to_string(footers) + ".", "word",
             false});
}

}  // namespace ostrevo
