// A private folder for the files a fuzz target writes, in memory (/dev/shm) where possible so
// that writing and flushing cost nothing, emptied after every input and removed at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrevo::fuzz {

class ScratchDir
{
  public:
    ScratchDir();
    ~ScratchDir();

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Removes everything inside the folder.
    void clear() const;

  private:
    std::string path_;
};

void write_bytes(const std::string& path, const uint8_t* data, size_t size);
std::string read_bytes(const std::string& path);

}  // namespace ostrevo::fuzz
