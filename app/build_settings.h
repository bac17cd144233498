// The maker name and the contact address, set when the program is built (the CMake cache
// variables AUTHOR and AUTHOR_EMAIL).
#pragma once

namespace ostrevo {

extern const char* const AUTHOR;
extern const char* const AUTHOR_EMAIL;

}  // namespace ostrevo
