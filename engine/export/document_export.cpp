/*
 * Turns the main part of a Word document into a text file. Stream events reach ParagraphReader,
 * which stacks the open paragraphs and hands over each one's text at its end tag; TextWriter then
 * writes it out. export_part asks for a new writer on each attempt, so no half-read paragraph
 * carries over.
 */
#include <utility>
#include <vector>

#include "engine/export/workbook_export.h"

namespace ostrevo {

namespace {

constexpr const char* W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// A line per paragraph of the body.
class TextWriter : public ParagraphReader
{
  public:
    explicit TextWriter(OutputFile& out) : out_(out) {}

    void finish() override {}

  private:
    void paragraph(const std::string& text) override
    {
        out_.write(text);
        out_.write("\n");
    }

    OutputFile& out_;
};

}  // namespace

void ParagraphReader::start_element(const XmlStartTag& tag)
{
    // Taken before the push, while back() is still the parent: a tab counts directly inside an r,
    // but a tab stop defined in paragraph properties adds nothing.
    const bool in_run = !names_.empty() && names_.back() == "r";
    names_.emplace_back(tag.in(W_NS) ? std::string(tag.local) : std::string());
    if (skip_ != 0) return;
    // Fallback holds another form of what Choice holds, so reading both would write the text
    // twice. Its subtree is skipped until end_element sees this depth again.
    if (tag.is(MC_NS, "Fallback")) {
        skip_ = tag.depth;
    } else if (tag.is(W_NS, "p")) {
        // Paragraphs can nest, as in a text box: with "B" inside "A", text goes to the innermost
        // one and "B" is written first.
        lines_.emplace_back(tag.depth, std::string());
    } else if (!lines_.empty() && in_run) {
        if (tag.is(W_NS, "t")) in_text_ = true;
        else if (tag.is(W_NS, "tab")) lines_.back().second += '\t';
        else if (tag.is(W_NS, "br") || tag.is(W_NS, "cr")) lines_.back().second += '\n';
        else if (tag.is(W_NS, "noBreakHyphen")) lines_.back().second += '-';
    }
}

void ParagraphReader::end_element(int depth)
{
    if (!names_.empty()) names_.pop_back();
    in_text_ = false;
    if (depth == skip_) {
        skip_ = 0;
        return;
    }
    if (skip_ != 0 || lines_.empty() || lines_.back().first != depth) return;
    // Counts paragraphs, not lines: "a", a break and "b" give two lines in the file but one row.
    ++rows;
    paragraph(lines_.back().second);
    lines_.pop_back();
}

void ParagraphReader::text(int, std::string_view t)
{
    if (in_text_ && skip_ == 0 && !lines_.empty()) lines_.back().second.append(t);
}

std::string document_part_of(ExportPackage& package)
{
    return target_of_type(read_relationships(package, "_rels/.rels"), "/officeDocument").value_or("word/document.xml");
}

void export_document_text(ExportPackage& package, const std::string& folder, const std::string& stem,
                          ExportResult& result, const LogCallback& log)
{
    const std::string document = document_part_of(package);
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
