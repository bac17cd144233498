// The command-line front end: `ostrevo-cli analyze|repair ...`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ostrevo {

// What the caller knows of the streams behind `out` and `err`: the progress line is drawn only
// when `err` is a terminal, kept shorter than its width, and taken away before output is
// written to the same screen.
struct Terminals
{
    bool err_is_terminal = false;
    bool out_is_terminal = false;
    int columns = 80;
};

// Runs the command line `args` (without the program name); returns the exit code.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const Terminals& terminals = {});

}  // namespace ostrevo
