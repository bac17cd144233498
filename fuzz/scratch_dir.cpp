/*
 * Creates a uniquely named folder on construction and deletes it with its contents on destruction,
 * with two helpers that read and write whole files by path. If the folder cannot be made the
 * process aborts, so a constructed object has a path to work in.
 */
#include "fuzz/scratch_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ostrevo::fuzz {

namespace fs = std::filesystem;

ScratchDir::ScratchDir()
{
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
    std::string tmpl = (base ? fs::path(base) : fs::temp_directory_path()).string() + "/ostrevo-fuzz-XXXXXX";
    // mkdtemp fills in the six X characters in place, so tmpl itself then holds the final path.
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = tmpl;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void ScratchDir::clear() const
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path_, ec)) {
        // Owner rights come first: remove_all could not empty a subfolder left without write or
        // search permission.
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(e.path(), ec);
    }
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::perror(path.c_str());
        std::abort();
    }
}

std::string read_bytes(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ostrevo::fuzz
