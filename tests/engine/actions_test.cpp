/*
 * Checks how a repair action turns into Polish text and how a report stores it. An action holds a
 * type, a part name and a list of details; action_text fills the sentence of that type with the
 * part and the details, taken literally. add_action and add_actions append both the action and its
 * text to the report, so actions and repaired_actions keep the same length and order. action_kind
 * puts an action into a group, such as corrections or unconfirmed data.
 */
#include "engine/actions.h"

#include <gtest/gtest.h>

#include "engine/report.h"

namespace ostrevo {
namespace {

TEST(Actions, TextsTakeThePartAndTheDetailsAsTheyAre)
{
    struct Case
    {
        Action action;
        std::string text;
    };
    // The sentences differ in where the part stands and how many details they take; the last one
    // shows calcChain.xml without the folder of its part.
    const Case cases[] = {
        {{ActionType::xml_recovered, "xl/a.xml", {}}, "Odzyskano strukturę XML: xl/a.xml"},
        {{ActionType::filter_range_corrected, "xl/worksheets/sheet1.xml", {"A1:Z9", "A1:B2"}},
         "xl/worksheets/sheet1.xml: AutoFilter A1:Z9 -> A1:B2"},
        {{ActionType::sheet_bound, "xl/worksheets/sheet2.xml", {"Dane"}},
         "Powiązano arkusz Dane z częścią xl/worksheets/sheet2.xml"},
        {{ActionType::cut_part_start_kept_of, "word/document.xml", {"10", "99"}},
         "Zachowano początek uciętej części: word/document.xml (10 z 99 bajtów)"},
        // Braces in a name are the name's own: they are not read as places for more text.
        {{ActionType::relationship_target_exact, "{part}{1}", {"{2}", "x"}},
         "Poprawiono cel relacji na dokładną nazwę części: {part}{1} ({2} -> x)"},
        // Empty values stay empty, and a missing detail leaves its place empty.
        {{ActionType::merge_removed, "", {""}}, ": usunięto błędne scalanie ."},
        {{ActionType::stray_bytes_skipped, "", {}},
         "Pominięto  bajtów, których nie dało się przypisać do żadnej części"},
        {{ActionType::calc_chain_removed, "xl/calcChain.xml", {}},
         "Usunięto calcChain.xml - Excel odbuduje łańcuch obliczeń."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(action_text(c.action), c.text);
    }
}

TEST(Actions, TheReportCarriesEachActionWithItsText)
{
    RepairReport report;
    add_action(report, {ActionType::unsafe_entry_left_out, "../x.xml", {}});
    add_actions(report, {{ActionType::count_rebuilt, "xl/styles.xml", {"cellXfs", "3"}},
                         {ActionType::unconfirmed_part_kept, "xl/a.bin", {}}});
    // ASSERT ends the test here if the count is wrong, because the lines below index into the
    // vector.
    ASSERT_EQ(report.actions.size(), 3u);
    EXPECT_EQ(report.actions[1], (Action{ActionType::count_rebuilt, "xl/styles.xml", {"cellXfs", "3"}}));
    EXPECT_EQ(report.repaired_actions,
              (std::vector<std::string>{"Pominięto wpis o niebezpiecznej nazwie: ../x.xml",
                                        "xl/styles.xml: odbudowano cellXfs.count -> 3",
                                        "Zachowano część z błędną sumą kontrolną, bez potwierdzenia danych: "
                                        "xl/a.bin"}));
    // Building the texts again from the stored actions has to give the stored texts.
    EXPECT_EQ(action_texts(report.actions), report.repaired_actions);
    EXPECT_EQ(action_kind(report.actions[0]), ActionKind::left_out);
    EXPECT_EQ(action_kind(report.actions[1]), ActionKind::correction);
    EXPECT_EQ(action_kind(report.actions[2]), ActionKind::unconfirmed);
}

}  // namespace
}  // namespace ostrevo
