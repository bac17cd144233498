// What the strict tree parse and the streaming parse share beyond the options: the account
// kept of entity expansion, quiet error handlers, and the test that a parse read all of its
// input.
#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <functional>
#include <string>

namespace ostrevo::xml_policy_detail {

// The strict options: no network, libxml2's limits lifted, CDATA read as text; no DTD loading,
// no entity substitution, no recovery, blanks kept.
constexpr int kStrictOptions = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOCDATA;

void quiet_libxml();

// The expansion account of one parse. `input` is the number of input bytes known; a parse
// whose input is not known in full sets `read_ahead`, which makes at least the given number
// of bytes known when the input holds them and returns the number then known.
struct ExpansionBudget
{
    size_t spent = 0;
    size_t input = 0;
    bool exceeded = false;
    std::function<size_t(size_t wanted)> read_ahead;
};

// Puts the budget in place for the parses on this thread while it lives.
class BudgetScope
{
  public:
    explicit BudgetScope(ExpansionBudget& budget);
    ~BudgetScope();
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;
};

// Makes the context's entity lookups go through the budget in place.
void use_budgeted_entities(xmlParserCtxt* ctxt);

// The parser's last error as a short text.
std::string error_text(xmlParserCtxt* ctxt);

// True when decoded or raw input is left behind the point where the parse stopped.
bool input_left_over(const xmlParserCtxt* ctxt);

}  // namespace ostrevo::xml_policy_detail
