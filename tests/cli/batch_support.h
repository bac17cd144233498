// The fixture of the command-line tests that run over whole folders (batch_test.cpp, and
// batch_posix_test.cpp for what needs pipes and user ids).
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/cli_support.h"

namespace ostrevo::test {

class BatchTest : public CliTest
{
  protected:
    // The path below the test's folder.
    std::string rel(const std::string& path) const
    {
        return fs::path(path).lexically_relative(dir.path()).string();
    }

    // A named pipe at `name` below the test's folder (POSIX systems only: defined in
    // batch_posix_test.cpp).
    std::string fifo(const std::string& name);

    // Every path below the test's folder, sorted, with the bytes of each regular file.
    std::vector<std::pair<std::string, std::string>> listing() const
    {
        std::vector<std::pair<std::string, std::string>> found;
        for (auto it =
                 fs::recursive_directory_iterator(dir.path(), fs::directory_options::skip_permission_denied);
             it != fs::recursive_directory_iterator(); ++it) {
            const bool regular = it->is_regular_file() && !it->is_symlink();
            found.emplace_back(rel(it->path().string()), regular ? read_file(it->path()) : "");
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // A workbook large enough to take longer than the small documents after it.
    std::string big_workbook(const std::string& name)
    {
        std::string rows;
        for (int r = 1; r <= 4000; ++r)
            rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                    std::to_string(r) + "</v></c><c r=\"B" + std::to_string(r) +
                    "\" t=\"inlineStr\"><is><t>w" + std::to_string(r) + "</t></is></c></row>";
        Parts parts = sound_workbook_parts();
        put_part(parts, "xl/worksheets/sheet1.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
                 "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension "
                 "ref=\"A1:B4000\"/><sheetData>" +
                     rows + "</sheetData></worksheet>");
        return write(name, build_zip(parts));
    }

    // A Word document whose main part is cut off in the middle of an element.
    std::string truncated_xml(const std::string& name)
    {
        Parts parts = sound_document_parts();
        for (auto& [part, data] : parts)
            if (part == "word/document.xml") data.resize(data.size() / 2);
        return write(name, build_zip(parts));
    }

    std::vector<std::string> sources(const std::string& json_out) const
    {
        std::vector<std::string> found;
        for (const Json& d : json_lines(json_out)) found.push_back(rel(d["source"].get<std::string>()));
        return found;
    }
};

}  // namespace ostrevo::test
