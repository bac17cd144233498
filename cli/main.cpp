/*
 * Gathers the arguments and the state of the console, then hands both to run_cli, whose result
 * becomes the exit code.
 */
#include <iostream>

#include "cli/cli.h"
#include "engine/platform/platform.h"

int main(int argc, char** argv)
{
    ostrevo::prepare_console();
    const std::vector<std::string> args = ostrevo::program_arguments(argc, argv);
    const ostrevo::ConsoleInfo console = ostrevo::console_info();
    ostrevo::Terminals terminals;
    terminals.err_is_terminal = console.err_is_terminal;
    terminals.out_is_terminal = console.out_is_terminal;
    // A width of zero or less leaves the default of Terminals in place.
    if (console.err_columns > 0) terminals.columns = console.err_columns;
    return ostrevo::run_cli(args, std::cout, std::cerr, terminals);
}
