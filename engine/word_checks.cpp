// Placeholder until the Word checks land.
#include "engine/word_checks.h"

#include "engine/repair_engine.h"

namespace ostrevo {
void remember_word_part_findings(Package&, const NameSet&, const std::string&, xmlNode*) {}
void OfficeRepairEngine::_analyze_word(Package&, const NameSet&, RepairReport&) const {}
void _scan_word_extended(Package&, const NameSet&, RepairReport&) {}
}  // namespace ostrevo
