// Placeholder until the count repair lands.
#include "engine/count_repair.h"

namespace ostrevo {
void _repair_count_attributes(PartMap&, RepairReport&, const LogCallback&) {}
}  // namespace ostrevo
