// A package whose parts stay in a source archive, unread, as the reading of a source leaves the
// parts that read whole and intact: for tests of steps that must not read a part they leave as
// it is.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/zip/entry_copy.h"
#include "engine/zip/part_map.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace ostrevo::test {

class SourcePackage
{
  public:
    explicit SourcePackage(const std::vector<std::pair<std::string, std::string>>& parts)
    {
        const auto path = dir_ / "source.zip";
        write_file(path, build_zip(parts));
        auto archive = std::make_shared<SourceArchive>(path.string());
        for (size_t i = 0; i < archive->archive().entries().size(); ++i) {
            const auto stream = archive->open(i);
            stream->drain();
            map.set_source(archive->archive().entries()[i].name, source_part(archive, i, *stream));
        }
    }

    PartMap map;

  private:
    TempDir dir_;
};

}  // namespace ostrevo::test
