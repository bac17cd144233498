#include "cli/cli.h"

namespace ostrevo {
int run_cli(const std::vector<std::string>&, std::ostream&, std::ostream& err)
{
    err << "not yet\n";
    return 2;
}
}  // namespace ostrevo
