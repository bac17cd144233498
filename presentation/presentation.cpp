#include "presentation/presentation.h"

namespace ostrevo {
std::string safe_stage(const std::string&, const std::string&) { return ""; }
std::pair<std::string, std::string> public_assessment(const Finding&) { return {}; }
}  // namespace ostrevo
