// The worksheet side of the removal of cell references to lost shared strings and formats: one
// rule over a pass that says what goes from a sheet, and so also that a sheet can stay as it is.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "engine/salvage/quiet_passes.h"
#include "engine/xml/xml_rewrite.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo::scaffolding_detail {

// What the shared-string and styles parts hold: the number of strings, and the number of
// cell formats when the styles part parses.
struct Held
{
    long long strings = 0;
    std::optional<long long> formats;
    std::optional<long long> differential;  // formats of conditional formatting
};

// What one worksheet lost.
struct Lost
{
    long long strings = 0;
    long long formats = 0;
    long long links = 0;
};

// What the removal takes from one worksheet: the edits, and what it lost.
struct SheetReferences
{
    EditPlan plan;
    Lost lost;
};

// The removal from one worksheet of the references beyond what `held` holds, as a rule over a
// pass: the value and type of a string cell whose value is no index of a held string, format
// indexes beyond the formats held, and hyperlinks on the cells that lost their value. Nullopt
// when the bytes do not pass strictly or hold an entity reference in a string cell's value.
std::optional<SheetReferences> lost_cell_references(XmlByteSource& sheet, const Held& held);

// True when a sheet whose references reach `reach` holds none beyond what `held` holds, so that
// the removal takes nothing from it.
bool loses_nothing(const CellReach& reach, const Held& held);

// Takes the reach of a worksheet's cell references over a pass that other handlers may share: the
// removal's own reading of the sheet, which plans nothing. An entity reference in a string cell's
// value, which the pass cannot read, ends the pass with an exception.
class CellReachTaker : public XmlStreamHandler
{
  public:
    CellReachTaker();
    ~CellReachTaker() override;

    void start_element(const XmlStartTag& t) override;
    void end_element(int depth) override;
    void text(int depth, std::string_view piece) override;
    void comment(int depth) override;
    void processing_instruction(int depth, std::string_view data) override;
    void entity_reference(int depth) override;

    // The reach, once the pass has ended well.
    CellReach reach() const;

  private:
    struct Rule;
    std::unique_ptr<Rule> rule_;
};

}  // namespace ostrevo::scaffolding_detail
