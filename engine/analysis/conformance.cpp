/*
 * Reports as INFO a workbook or Word document whose main part has its root in a Strict namespace.
 * The collector takes part in the package's pass over that part and sets its two flags from the
 * root's start tag. The check then fetches that collector by part name and PartCheck::Conformance,
 * and turns the flag that matches the document's kind into a finding.
 */
#include "engine/analysis/conformance.h"

#include "engine/xml/xml_policy.h"

namespace ostrevo {

namespace {

class ConformanceCollector : public PartCollector
{
  public:
    bool strict_xlsx = false;
    bool strict_word = false;

    void start_element(const XmlStartTag& t) override
    {
        if (t.depth != 0) return;
        // From here on hears() answers 0, so the collector asks for no more events of a part that
        // may be long.
        seen_root_ = true;
        strict_xlsx = t.in(NS_STRICT_XLSX);
        strict_word = t.in(NS_STRICT_WORD);
    }
    void end_element(int) override {}
    // Only the root tells.
    unsigned hears() const override { return seen_root_ ? 0u : unsigned(hears_start); }

  private:
    bool seen_root_ = false;
};

}  // namespace

std::unique_ptr<PartCollector> make_conformance_collector()
{
    return std::make_unique<ConformanceCollector>();
}

void _check_conformance(Package& zf, const NameSet& names, const std::string& kind,
                        const std::string& main_part, RepairReport& report)
{
    if (!names.count(main_part)) return;
    const auto* root = zf.collected<ConformanceCollector>(main_part, PartCheck::Conformance);
    if (!root) return;
    // Flag and kind must agree: a root in the Strict Word namespace gives no finding when the kind
    // is "EXCEL".
    if (kind == "EXCEL" && root->strict_xlsx)
        report.findings.push_back(Finding{"INFO", "STRICT_CONFORMANCE",
                                          "Skoroszyt zapisano w wariancie Strict formatu OOXML. Program nie "
                                          "sprawdza w nim struktury arkuszy, więc ich uszkodzenia mogą "
                                          "pozostać niewykryte.",
                                          main_part, false});
    else if (kind == "WORD" && root->strict_word)
        report.findings.push_back(Finding{"INFO", "STRICT_CONFORMANCE",
                                          "Dokument zapisano w wariancie Strict formatu OOXML. Program nie "
                                          "sprawdza w nim struktury treści, więc jej uszkodzenia mogą "
                                          "pozostać niewykryte.",
                                          main_part, false});
}

}  // namespace ostrevo
