/*
 * Defines both constants from macros that the build must supply.
 */
#include "app/build_settings.h"

namespace ostrevo {

const char* const AUTHOR = OSTREVO_AUTHOR;
const char* const AUTHOR_EMAIL = OSTREVO_AUTHOR_EMAIL;

}  // namespace ostrevo
