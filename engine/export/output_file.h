// A file the export writes: under the first free name "{stem}{suffix}", "{stem}_1{suffix}" and so
// on, staged and given its name only once it is complete, never replacing anything.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/platform.h"

namespace ostrevo {

class OutputFile
{
  public:
    // Opens the staging file for the first free name in `folder`. Throws EngineError.
    OutputFile(const std::string& folder, const std::string& stem, const std::string& suffix);

    void write(std::string_view bytes);
    // Writes what is buffered and gives the file its name; returns the path written, or nullopt
    // when another process took the name meanwhile (nothing is left then, and the content is
    // to be written again to a new OutputFile). Throws EngineError.
    std::optional<std::string> commit();

  private:
    void flush();

    std::string path_;
    std::string buffer_;
    std::unique_ptr<NewFile> file_;
};

}  // namespace ostrevo
