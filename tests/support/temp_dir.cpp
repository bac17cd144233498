#include "tests/support/temp_dir.h"

#include <string>

#include "engine/platform/platform.h"
#include "tests/support/zip_builder.h"

namespace ostrevo::test {

TempDir::TempDir()
{
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("ostrevo-test-" + random_tag());
        // create_directory is false for a name that is taken, so no one else's folder is used.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    // Reached only after 100 taken names; other failures to create the folder throw from the loop
    // itself.
    throw std::filesystem::filesystem_error("no free name for a test folder", base,
                                            std::make_error_code(std::errc::file_exists));
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Restore write access first so that read-only fixtures can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // The iterator above visits what lies inside the folder but not the folder itself, which needs
    // write access before its entries can be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::set<std::string> listing(const std::filesystem::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(utf8_path(e.path().filename()));
    return out;
}

std::string name_too_long(const TempDir& dir, const std::string& suffix)
{
    return (dir / (std::string(300, 'x') + suffix)).string();
}

std::string write_zip(const TempDir& dir, const std::string& bytes, const std::string& name)
{
    // The name is UTF-8, as the engine takes paths, on every system.
    const std::filesystem::path path = dir.path() / fs_path(name);
    write_file(path, bytes);
    return utf8_path(path);
}

}  // namespace ostrevo::test
