// The program's name, version and date of the version, as both front ends show them.
#pragma once

namespace ostrevo {

inline constexpr const char* APP_NAME = "Ostrevo";
inline constexpr const char* APP_VERSION = "2.2.0";
inline constexpr const char* APP_DATE = "27.08.2026";

}  // namespace ostrevo
