// A new file that appears under its final name only once it is complete and on disk.
//
// The content is written to a staging file in the folder of the final name: an unnamed file
// (O_TMPFILE) where the file system offers one, so that a process killed while writing leaves
// nothing behind, otherwise a hidden file with a random name. `commit` flushes the file, gives
// it the final name without replacing anything (a hard link, or a rename that refuses to
// replace) and flushes the folder. A staging file that is not committed is removed, so a full
// disk or a write error never leaves a file under the final name.
#pragma once

#include <sys/types.h>

#include <string>

namespace ostrevo {

class NewFile
{
  public:
    // How the staging file is made; `named` skips the unnamed file (to exercise that path).
    enum class Staging { automatic, named };

    explicit NewFile(std::string final_path);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates the staging file with `mode` (less the umask). Returns 0 or the errno.
    int open(mode_t mode, Staging staging = Staging::automatic);

    // The staging file's descriptor for writing; valid between `open` and `commit`.
    int fd() const { return fd_; }

    // Flushes the staging file and gives it the final name; EEXIST when that name is taken
    // meanwhile, which is never replaced. Returns 0 or the errno; on failure nothing is left
    // under the final name.
    int commit();

  private:
    void discard();

    std::string final_path_;
    std::string name_;          // the final file name, relative to the folder
    std::string staging_name_;  // the named staging file, "" when unnamed or gone
    int dir_fd_ = -1;
    int fd_ = -1;
};

}  // namespace ostrevo
