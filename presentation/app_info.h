// The program's name, version and date of the version, as both front ends show them. The version
// and its date are set once, in the top CMakeLists.txt; the build writes them into app_version.h.
#pragma once

#include "presentation/app_version.h"

namespace ostrevo {

inline constexpr const char* APP_NAME = "Ostrevo";

}  // namespace ostrevo
