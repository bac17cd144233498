// Entry names that a program unpacking the package would take as something else than a part
// of it: names that leave the package's folder, and names that another entry repeats in
// another letter case, which a file system without letter case folds into one file.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevo {

// True for a name that is absolute ("/x", a drive letter "C:"), holds a backslash, an empty,
// "." or ".." segment (a trailing "/" of a folder entry aside), a NUL or another control
// character, or is empty. The reader shows a NUL of a stored name as "\0", whose backslash
// makes the name unsafe here.
bool escapes_package(std::string_view name);

// The names of `listed` (directory order, repeats allowed) that the repairs leave out: those
// that escape the package, and of names equal without regard to ASCII letter case, all but
// the ones the package reaches by their exact name (`reached`: relationship targets and the
// content types), or when none of them is reached, all but the first.
std::set<std::string> unsafe_entry_names(const std::vector<std::string>& listed,
                                         const std::set<std::string>& reached);

}  // namespace ostrevo
