// Placeholder until the repair pipeline lands.
#include "engine/repair_engine.h"

namespace ostrevo {
RepairReport OfficeRepairEngine::repair(const std::string& source, const std::string&, const LogCallback& log) const
{
    return analyze(source, log);
}
}  // namespace ostrevo
