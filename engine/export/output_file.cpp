/*
 * Collects written bytes in memory and hands them to a staged file in blocks, so many small writes
 * cost few system calls. The constructor opens the staged file, write appends, and commit must
 * come last because it sends the remainder before naming the file. System failures become
 * exceptions carrying the path.
 */
#include "engine/export/output_file.h"

#include <cerrno>

#include "engine/platform/engine_error.h"
#include "engine/platform/system_error.h"
#include "engine/repair/repair_files.h"

namespace ostrevo {

namespace {

constexpr size_t FLUSH_BYTES = size_t(1) << 16;

}  // namespace

OutputFile::OutputFile(const std::string& folder, const std::string& stem, const std::string& suffix)
    : path_(first_free_name(folder, StemSuffix{stem, suffix}, "")), file_(std::make_unique<NewFile>(path_))
{
    if (const int err = file_->open(0666)) {
        const std::string what = "Nie można utworzyć pliku " + path_;
        if (folder_refuses(err)) throw FolderRefusedError(what, err);
        throw SystemError(what, err);
    }
}

void OutputFile::write(std::string_view bytes)
{
    buffer_.append(bytes);
    // Up to 65535 bytes can still wait here, reaching the file through a later write or commit.
    if (buffer_.size() >= FLUSH_BYTES) flush();
}

void OutputFile::flush()
{
    if (const int err = write_all(file_->fd(), buffer_.data(), buffer_.size()))
        throw EngineError("Nie można zapisać pliku " + path_ + ": " + system_error_text(err));
    buffer_.clear();
}

std::optional<std::string> OutputFile::commit()
{
    flush();
    const int err = file_->commit();
    if (err == EEXIST) return std::nullopt;
    if (err != 0) throw EngineError("Nie można zapisać pliku " + path_ + ": " + system_error_text(err));
    return path_;
}

}  // namespace ostrevo
