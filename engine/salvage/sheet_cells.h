// The salvage's check of what the worksheets it keeps hold: cells and rows that are not what a
// sheet can hold, and references to ranges that strict readers refuse. One rule, which follows a
// strict pass over a worksheet and says what it corrects there; asked of a sheet still in the
// source, it tells whether the sheet can stay there as it is.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"
#include "engine/salvage/quiet_passes.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

// What the check corrects in one worksheet: the edits, and the actions in the check's order.
// A sheet is written only for an action: a row without cells that goes, which no action counts,
// goes only along with what one does.
struct SheetCorrections
{
    EditPlan plan;
    std::vector<Action> actions;

    bool changes() const { return !actions.empty(); }
};

// The check of one worksheet over a pass. A row or cell whose reference is not a valid one, that
// stands out of order or outside its row, or whose value does not fit its type goes, each counted
// in an action; attributes of a row or cell that cannot be read go on their own. In a sheet
// whose data may hold damage (`suspect`) the first such item marks where the damage begins: it
// goes with everything behind it, garbled elements ahead of the cells go alone, and collections
// the cut leaves without members go too. Then merges, data validations, conditional formats,
// hyperlinks and selections that name no valid range lose what is invalid, a merge of several
// ranges is split, a merge that overlaps an earlier one goes, and a collection that changed is
// counted again. Only the last sheet data is checked: for a suspect sheet, `last_data` is its
// place among the root's element children (LastSheetData finds it in a pass before). A part
// whose root is no worksheet is left alone. An entity reference in a cell's value, which the
// pass cannot read, ends the pass with an exception.
class SheetCheck : public XmlStreamHandler
{
  public:
    SheetCheck(std::string part, bool suspect, size_t last_data = EditPlan::kNone);
    ~SheetCheck() override;

    void start_element(const XmlStartTag& t) override;
    void end_element(int depth) override;
    void text(int depth, std::string_view piece) override;
    void entity_reference(int depth) override;

    // What the check corrects, once the pass has ended well; to be asked once.
    SheetCorrections corrections();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// Finds the place of a worksheet's last sheet data among the root's element children.
class LastSheetData : public XmlStreamHandler
{
  public:
    void start_element(const XmlStartTag& t) override;
    void end_element(int) override {}

    // EditPlan::kNone when the root is no worksheet or holds no sheet data.
    size_t place() const { return sheet_ ? last_ : EditPlan::kNone; }

  private:
    bool sheet_ = false;
    size_t children_ = 0;
    size_t last_ = EditPlan::kNone;
};

// Runs the check in every worksheet and writes those it corrects. `suspect` names the sheets
// whose data may hold damage. `known`, when given, holds what a pass over sheets still in the
// source found, which this check then need not find again.
void validate_worksheets(PartMap& parts, const std::set<std::string>& suspect, RepairReport& report,
                         const LogCallback& log, const KnownSheets* known = nullptr);

}  // namespace ostrevo
