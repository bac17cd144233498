// Builds small compound files in memory for tests: a header, one allocation sector and a
// directory of named empty streams, with knobs that damage the directory's chain.
#pragma once

#include <string>
#include <vector>

namespace ostrevo::test {

struct CompoundOptions
{
    bool directory_loop = false;      // the directory's last sector leads back to its first
    bool directory_past_end = false;  // the header places the directory beyond the file
};

// A compound file with 512-byte sectors whose root storage holds an empty stream of each name.
std::string build_compound(const std::vector<std::string>& streams, const CompoundOptions& options = {});

}  // namespace ostrevo::test
