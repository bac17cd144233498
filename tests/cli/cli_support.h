// What the command-line tests share: running the command line in process and a folder of
// small documents built in code.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "engine/platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace ostrevo::test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Parts = std::vector<std::pair<std::string, std::string>>;

struct CliRun
{
    int code = -1;
    std::string out;
    std::string err;
};

inline CliRun run_args(const std::vector<std::string>& args, const Terminals& terminals = {})
{
    std::ostringstream out, err;
    CliRun r;
    r.code = run_cli(args, out, err, terminals);
    r.out = out.str();
    r.err = err.str();
    return r;
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<Json> json_lines(const std::string& text)
{
    std::vector<Json> docs;
    for (const std::string& line : lines_of(text)) docs.push_back(Json::parse(line));
    return docs;
}

inline std::vector<std::string> keys_of(const Json& j)
{
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    return keys;
}

inline const std::string EMPTY_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";

inline const char* const ROW_MISSING_SETTINGS =
    "WARNING\tWORD_OPTIONAL_CORE_MISSING\tStruktura Word\t"
    "Wykryto informację lub nieprawidłowość w strukturze dokumentu Word.";
inline const char* const ROW_NO_PROBLEMS =
    "INFO\tNO_PROBLEMS\tWynik\tNie wykryto typowych problemów strukturalnych obsługiwanych przez program.";

class CliTest : public ::testing::Test
{
  protected:
    // A sound Word document: analysed as NO_PROBLEMS.
    std::string sound(const std::string& name)
    {
        return write(name, test::build_zip(test::sound_document_parts()));
    }

    // A Word document whose only finding is the warning for a missing settings part.
    std::string without_settings(const std::string& name)
    {
        Parts parts = test::sound_document_parts();
        test::drop_part(parts, "word/settings.xml");
        test::put_part(parts, "word/_rels/document.xml.rels", EMPTY_RELS);
        return write(name, test::build_zip(parts));
    }

    // A Word document whose only finding is the information that it holds comments.
    std::string with_comments(const std::string& name)
    {
        Parts parts = test::sound_document_parts();
        test::put_part(
            parts, "word/comments.xml",
            "<w:comments xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>");
        return write(name, test::build_zip(parts));
    }

    // A package with an end record whose central directory is cut short: the analysis reports
    // ZIP_DAMAGED, the standard repair writes nothing and the salvage reads the entries.
    std::string damaged_directory(const std::string& name)
    {
        std::vector<test::ZipItem> items;
        for (const auto& [part, data] : test::sound_document_parts()) {
            test::ZipItem item;
            item.name = part;
            item.data = data;
            items.push_back(item);
        }
        test::ZipOptions options;
        options.truncate_central_directory = true;
        return write(name, test::build_zip(items, options));
    }

    // A Word document's path that the engine's work stops on with a failure, giving no report: its
    // name is longer than a file system takes.
    std::string failing() { return normal_path(test::name_too_long(dir, ".docx")); }

    // Writes `bytes` to `name` (UTF-8) under the test's folder, making the folders on the way;
    // returns the path in the platform's normal form, as the reports spell it.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = dir.path() / fs_path(name);
        fs::create_directories(path.parent_path());
        test::write_file(path, bytes);
        return normal_path(utf8_path(path));
    }

    size_t files_in_dir() const
    {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }

    test::TempDir dir;
};

}  // namespace ostrevo::test
