// The command-line front end: `ostrevo-cli analyze|repair ...`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ostrevo {

// Runs the command line `args` (without the program name); returns the exit code.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ostrevo
