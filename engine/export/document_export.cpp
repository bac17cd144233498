#include <utility>
#include <vector>

#include "engine/export/workbook_export.h"

namespace ostrevo {

namespace {

constexpr const char* W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// A line per paragraph of the body: the text of its runs, a tab for a tab, a line break for a
// break. A paragraph inside another (in a text box) gets its own line before the outer one's;
// the fallback content that repeats a choice is passed over.
class TextWriter : public ExportHandler
{
  public:
    explicit TextWriter(OutputFile& out) : out_(out) {}

    void start_element(const XmlStartTag& tag) override
    {
        const bool in_run = !names_.empty() && names_.back() == "r";
        names_.emplace_back(tag.in(W_NS) ? std::string(tag.local) : std::string());
        if (skip_ != 0) return;
        if (tag.is(MC_NS, "Fallback")) {
            skip_ = tag.depth;
        } else if (tag.is(W_NS, "p")) {
            lines_.emplace_back(tag.depth, std::string());
        } else if (!lines_.empty() && in_run) {
            if (tag.is(W_NS, "t")) in_text_ = true;
            else if (tag.is(W_NS, "tab")) lines_.back().second += '\t';
            else if (tag.is(W_NS, "br") || tag.is(W_NS, "cr")) lines_.back().second += '\n';
            else if (tag.is(W_NS, "noBreakHyphen")) lines_.back().second += '-';
        }
    }

    void end_element(int depth) override
    {
        if (!names_.empty()) names_.pop_back();
        in_text_ = false;
        if (depth == skip_) {
            skip_ = 0;
            return;
        }
        if (skip_ != 0 || lines_.empty() || lines_.back().first != depth) return;
        out_.write(lines_.back().second);
        out_.write("\n");
        lines_.pop_back();
        ++rows;
    }

    void text(int, std::string_view t) override
    {
        if (in_text_ && skip_ == 0 && !lines_.empty()) lines_.back().second.append(t);
    }

    void finish() override {}

  private:
    OutputFile& out_;
    std::vector<std::string> names_;                   // the open elements' local names in w:
    std::vector<std::pair<int, std::string>> lines_;  // open paragraphs: depth and text so far
    int skip_ = 0;
    bool in_text_ = false;
};

}  // namespace

void export_document_text(ExportPackage& package, const std::string& folder, const std::string& stem,
                          ExportResult& result, const LogCallback& log)
{
    const std::string document =
        target_of_type(read_relationships(package, "_rels/.rels"), "/officeDocument").value_or("word/document.xml");
    if (!package.has(document)) {
        result.lost.push_back({ExportLossType::nothing_found, document});
        return;
    }
    std::optional<ExportedFile> file = export_part(
        package, document, folder, stem, ".txt", [](OutputFile& out) { return std::make_unique<TextWriter>(out); },
        result, log);
    if (file) result.files.push_back(std::move(*file));
}

}  // namespace ostrevo
