#include "engine/repair_engine.h"

#include "engine/analysis/analysis.h"
#include "engine/analysis/excel_checks.h"
#include "engine/analysis/relationships.h"
#include "engine/analysis/word_checks.h"
#include "engine/repair/relationship_pruning.h"
#include "engine/repair/repair_pipeline.h"
#include "engine/repair/worksheet_repairs.h"
#include "engine/salvage/salvage.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

RepairReport OfficeRepairEngine::analyze(const std::string& source, const LogCallback& log) const
{
    xml_library_ready();
    return analyze_document(source, log);
}

RepairReport OfficeRepairEngine::repair(const std::string& source, const std::string& output,
                                        const LogCallback& log) const
{
    xml_library_ready();
    return repair_document(source, output, log);
}

RepairReport OfficeRepairEngine::salvage(const std::string& source, const std::string& output,
                                         const LogCallback& log) const
{
    xml_library_ready();
    return ostrevo::salvage(source, output, log);
}

void OfficeRepairEngine::_analyze_relationships(Package& zf, const NameSet& names, RepairReport& report) const
{
    ostrevo::_analyze_relationships(zf, names, report);
}

void OfficeRepairEngine::_analyze_excel(Package& zf, const NameSet& names, RepairReport& report) const
{
    ostrevo::_analyze_excel(zf, names, report);
}

void OfficeRepairEngine::_analyze_word(Package& zf, const NameSet& names, RepairReport& report) const
{
    ostrevo::_analyze_word(zf, names, report);
}

void OfficeRepairEngine::_repair_relationships(PartMap& parts, RepairReport& report,
                                               const LogCallback& log) const
{
    ostrevo::_repair_relationships(parts, report, log);
}

void OfficeRepairEngine::_repair_excel_parts(PartMap& parts, RepairReport& report,
                                             const LogCallback& log) const
{
    repair_excel_parts(parts, report, log, nullptr);
}

}  // namespace ostrevo
