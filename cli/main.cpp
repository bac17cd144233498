#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

#include "cli/cli.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    ostrevo::Terminals terminals;
    terminals.err_is_terminal = ::isatty(STDERR_FILENO) == 1;
    terminals.out_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    struct winsize size;
    if (terminals.err_is_terminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        terminals.columns = size.ws_col;
    return ostrevo::run_cli(args, std::cout, std::cerr, terminals);
}
