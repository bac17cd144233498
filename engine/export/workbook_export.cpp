/*
 * Reads a workbook's parts as XML streams and turns each worksheet into CSV. read_workbook first
 * gathers the sheet list, shared strings and date formats, since cells refer to strings and
 * formats by index. SheetCellReader then follows one worksheet, works out each cell's position and
 * text, and calls cell for those with a value; CsvSheetWriter places them on lines. The XML
 * readers share a convention: the root element has depth 0 and they act on fixed depths below it.
 * Damaged parts are noted as losses and the work goes on with what was read.
 */
#include "engine/export/workbook_export.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "engine/analysis/cell_refs.h"
#include "engine/analysis/excel_checks.h"
#include "engine/analysis/relationships.h"
#include "engine/export/sheet_values.h"
#include "engine/platform/platform.h"
#include "engine/repair/package_scaffolding.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

namespace {

constexpr const char* MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr long long MAX_ROWS = 1048576;
constexpr long long MAX_COLUMNS = 16384;

// Runs one pass of `handler` over the part; false when it broke off or could not be read (the
// handler keeps what it gathered of whole records before that).
bool read_part(ExportPackage& package, const std::string& part, XmlStreamHandler& handler,
               const std::function<void()>& reset)
{
    bool whole = false;
    const bool ran = package.pass(part, [&](XmlByteSource& bytes) {
        // The reset belongs inside the pass, so that if the bytes are delivered again the handler
        // does not add them to what an earlier try gathered.
        reset();
        try {
            _stream_xml(bytes, handler);
            whole = true;
        } catch (const XmlParseError&) {
        }
    });
    // Parsing to the end is not enough: a part whose package data was cut counts as incomplete
    // even when its XML closed properly.
    return ran && whole && !package.cut(part);
}

struct SheetEntry
{
    std::string name;
    std::string id;
};

class WorkbookReader : public XmlStreamHandler
{
  public:
    std::vector<SheetEntry> sheets;
    bool date1904 = false;

    void start_element(const XmlStartTag& tag) override
    {
        if (tag.depth == 1 && tag.is(MAIN_NS, "workbookPr")) {
            const std::optional<std::string> v = tag.attr("date1904");
            date1904 = v && (*v == "1" || *v == "true");
        } else if (tag.depth == 2 && tag.is(MAIN_NS, "sheet")) {
            const std::optional<std::string> name = tag.attr("name");
            const std::optional<std::string> id = tag.attr_ns("id", REL_NS);
            // An entry needs both: the id finds the part through the relationships, the name
            // labels the output.
            if (name && id) sheets.push_back({*name, *id});
        }
    }
    void end_element(int) override {}
};

class SharedStringsReader : public XmlStreamHandler
{
  public:
    std::vector<std::string> strings;

    void start_element(const XmlStartTag& tag) override
    {
        if (tag.depth == 1) {
            current_.clear();
        } else if (skip_ == 0 && tag.local == "rPh") {
            // Phonetic runs repeat the text as a reading aid. The depth is remembered so that
            // everything inside the run is ignored until its own end tag.
            skip_ = tag.depth;
        } else if (skip_ == 0 && tag.local == "t" && tag.in(MAIN_NS)) {
            in_text_ = true;
        }
    }
    void end_element(int depth) override
    {
        if (depth == skip_) skip_ = 0;
        // Cleared at each end tag, so white space between elements never joins the string.
        in_text_ = false;
        // One entry per depth 1 element, even an empty one, because cells refer to strings by
        // position. The moved-from buffer is cleared at the next start.
        if (depth == 1) strings.push_back(std::move(current_));
    }
    void text(int, std::string_view t) override
    {
        if (in_text_) current_.append(t);
    }

  private:
    std::string current_;
    int skip_ = 0;
    bool in_text_ = false;
};

class StylesReader : public XmlStreamHandler
{
  public:
    std::map<int, std::string> codes;
    std::vector<int> cell_formats;

    void start_element(const XmlStartTag& tag) override
    {
        // The section is remembered because xf elements also occur outside cellXfs, and only those
        // inside it are what a cell's style index counts.
        if (tag.depth == 1) section_ = std::string(tag.local);
        if (tag.depth != 2) return;
        if (section_ == "numFmts" && tag.local == "numFmt") {
            const int id = number(tag.attr("numFmtId"));
            if (id >= 0) codes[id] = tag.attr("formatCode").value_or("");
        } else if (section_ == "cellXfs" && tag.local == "xf") {
            // An xf without a usable format id still takes its place, as format 0; leaving it out
            // would shift the index of each later style.
            cell_formats.push_back(std::max(0, number(tag.attr("numFmtId"))));
        }
    }
    void end_element(int depth) override
    {
        if (depth == 1) section_.clear();
    }

  private:
    static int number(const std::optional<std::string>& text)
    {
        int n = -1;
        // Trailing characters after the digits are ignored, while text with no leading number or
        // one too large for an int gives -1.
        if (!text || std::from_chars(text->data(), text->data() + text->size(), n).ec != std::errc()) return -1;
        return n;
    }
    std::string section_;
};

// The digits and letters of a cell reference: its column (1 for A) and row, 0 where it names none.
void split_reference(std::string_view r, long long& column, long long& row)
{
    size_t letters = 0;
    while (letters < r.size() && r[letters] >= 'A' && r[letters] <= 'Z') ++letters;
    // The column stands even when the row part proves unusable: BC12 gives 55 and 12, BC1x gives
    // 55 and 0.
    column = letters > 0 && letters <= 3 ? _col_to_num(r.substr(0, letters)) : 0;
    row = 0;
    // Seven digits are enough for row 1048576 and keep the sum below far from overflow.
    if (letters == r.size() || r.size() - letters > 7) return;
    for (size_t i = letters; i < r.size(); ++i) {
        if (r[i] < '0' || r[i] > '9') {
            row = 0;
            return;
        }
        row = row * 10 + (r[i] - '0');
    }
}

}  // namespace

// Only a reference is kept, so the texts must outlive the reader.
SheetCellReader::SheetCellReader(const CellTexts& texts) : texts_(texts) {}

void SheetCellReader::start_element(const XmlStartTag& tag)
{
    const int d = tag.depth;
    if (d == 1) {
        in_data_ = tag.is(MAIN_NS, "sheetData");
    } else if (!in_data_) {
        return;
    } else if (d == 2 && tag.local == "row") {
        long long r = 0;
        if (const auto text = tag.attr("r")) std::from_chars(text->data(), text->data() + text->size(), r);
        // Row numbers may only grow. After row 5, a row marked 3, or one with no readable number,
        // becomes row 6; the limit caps the result. Handlers can therefore write rows as they
        // come, without going back.
        row_ = r > row_ && r <= MAX_ROWS ? r : std::min(row_ + 1, MAX_ROWS);
        column_ = 0;
    } else if (d == 3 && tag.local == "c") {
        type_ = tag.attr("t").value_or("");
        style_ = -1;
        if (const auto s = tag.attr("s")) std::from_chars(s->data(), s->data() + s->size(), style_);
        long long column = 0, row = 0;
        // Only the column is used from the cell's reference; the row comes from the enclosing row
        // element.
        if (const auto r = tag.attr("r")) split_reference(*r, column, row);
        // The same rule as for rows: after a cell in C, a second C or a cell without a reference
        // lands in D.
        cell_column_ = column > column_ && column <= MAX_COLUMNS ? column : std::min(column_ + 1, MAX_COLUMNS);
        value_.clear();
        inline_.clear();
    } else if (d == 4 && tag.local == "v") {
        // Text is appended to whichever buffer this points at, until the next end tag clears it.
        collect_ = &value_;
    } else if (d == 4 && tag.local == "is") {
        in_inline_ = true;
    } else if (in_inline_ && tag.local == "rPh") {
        skip_ = d;
    } else if (in_inline_ && skip_ == 0 && tag.local == "t") {
        // Inline text may be split over several runs; their pieces are joined in order.
        collect_ = &inline_;
    }
}

void SheetCellReader::end_element(int depth)
{
    collect_ = nullptr;
    if (depth == skip_) skip_ = 0;
    if (depth == 4) in_inline_ = false;
    if (depth == 1) in_data_ = false;
    if (depth == 3 && in_data_) {
        const std::string v = value();
        // Moved on for empty cells too, so that a following cell without a reference lands to the
        // right of them. Empty cells are otherwise not reported or counted.
        column_ = cell_column_;
        if (!v.empty()) {
            ++cells;
            cell(row_, cell_column_, v);
        }
    }
}

void SheetCellReader::text(int, std::string_view t)
{
    if (collect_ && skip_ == 0) collect_->append(t);
}

std::string SheetCellReader::value() const
{
    if (type_ == "s") {
        size_t index = 0;
        const auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
        const bool valid = ec == std::errc() && end == value_.data() + value_.size();
        // The whole text must be an index within the list. If the strings broke off early, a cell
        // pointing past the last one read comes out empty and is skipped.
        return valid && index < texts_.shared_strings.size() ? texts_.shared_strings[index] : std::string();
    }
    if (type_ == "inlineStr") return inline_;
    if (type_ == "b") return value_ == "1" ? "TRUE" : value_ == "0" ? "FALSE" : value_;
    if (type_.empty() || type_ == "n") {
        // A number that iso_date refuses falls through and is written as stored, as is any number
        // when no styles were read.
        if (style_ >= 0 && static_cast<size_t>(style_) < texts_.date_formats.size() && texts_.date_formats[style_])
            if (const auto date = iso_date(value_, texts_.date1904)) return *date;
    }
    return value_;
}

namespace {

// The cells of one worksheet as CSV lines: line N holds row N, each cell in its column.
class CsvSheetWriter : public SheetCellReader
{
  public:
    CsvSheetWriter(const CellTexts& texts, OutputFile& out) : SheetCellReader(texts), out_(out)
    {
        // Written on construction, so it precedes all cells and a sheet without values still gets
        // it.
        out_.write("\xEF\xBB\xBF");
    }

    void finish() override
    {
        // Breaks are written before a line, never after it, so the last line is closed here.
        if (rows > 0) out_.write("\r\n");
    }

  private:
    void cell(long long row, long long column, const std::string& value) override
    {
        if (static_cast<uint64_t>(row) > rows) {
            // Lines for the rows up to this one; the first line needs no break before it.
            for (uint64_t r = rows; r < static_cast<uint64_t>(row); ++r)
                if (r > 0) out_.write("\r\n");
            rows = static_cast<uint64_t>(row);
            line_column_ = 0;
        }
        // One comma per skipped column, then one to separate from the previous field. C as the
        // first field gets two commas before it; E after C gets one for D and one more.
        for (long long c = line_column_ + 1; c < column; ++c) out_.write(",");
        if (line_column_ > 0) out_.write(",");
        out_.write(csv_field(value));
        line_column_ = column;
    }

    OutputFile& out_;
    long long line_column_ = 0;  // the column of the last field written on the line
};

// A sheet name as part of a file name: characters that no file name may hold, or that would
// leave the folder, become "_"; so do a leading dot and trailing dots and spaces.
std::string safe_name(const std::string& name)
{
    std::string out;
    for (const char c : name) {
        // Compared as unsigned, so the bytes of UTF-8 letters are not taken for control characters
        // and pass unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos ? '_' : c;
    }
    if (!out.empty() && out.front() == '.') out.front() = '_';
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
    if (out.empty()) out = "_";
    return out;
}

// Worksheets without a sheet list to name them: in the order of their numbers, then by name,
// each named after its part.
std::vector<std::pair<std::string, std::string>> sheets_by_part(const ExportPackage& package)
{
    std::vector<std::string> numbered;
    std::vector<std::string> others;
    for (const std::string& name : package.names()) {
        if (!is_worksheet_part(name)) continue;
        if (is_numbered_part(name, "xl/worksheets/sheet", ".xml"))
            numbered.push_back(name);
        else
            others.push_back(name);
    }
    std::sort(numbered.begin(), numbered.end(), [](const std::string& a, const std::string& b) {
        // Prefix and suffix are the same in all these names, so a shorter name has fewer digits:
        // sheet2 comes before sheet10, which plain text order would reverse.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::sort(others.begin(), others.end());
    numbered.insert(numbered.end(), others.begin(), others.end());
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& part : numbered) {
        const std::string file = file_name_of(part);
        out.emplace_back(split_stem_suffix(file).stem, part);
    }
    return out;
}

}  // namespace

WorkbookContents read_workbook(ExportPackage& package, std::vector<ExportLoss>& lost)
{
    WorkbookContents contents;
    contents.workbook =
        target_of_type(read_relationships(package, "_rels/.rels"), "/officeDocument").value_or("xl/workbook.xml");
    const std::string& workbook = contents.workbook;
    const std::string workbook_rels = rels_part_of(workbook);
    const std::vector<PackageRelationship> rels = read_relationships(package, workbook_rels);

    CellTexts& texts = contents.texts;
    std::vector<std::pair<std::string, std::string>>& sheets = contents.sheets;
    WorkbookReader book;
    // Entries listed before a break are kept and used.
    if (package.has(workbook)) read_part(package, workbook, book, [&] { book = WorkbookReader(); });
    texts.date1904 = book.date1904;
    std::map<std::string, std::string> targets;
    // Only the end of the type is compared. Other sheet types, such as chart sheets, get no target
    // and so drop out of the list below.
    for (const PackageRelationship& r : rels)
        if (r.type.size() >= 10 && r.type.compare(r.type.size() - 10, 10, "/worksheet") == 0)
            targets[r.id] = r.target;
    for (const SheetEntry& s : book.sheets)
        if (const auto it = targets.find(s.id); it != targets.end()) sheets.emplace_back(s.name, it->second);
    // The parts stand in only when no list could be read. A workbook that does list sheets, but
    // none with a worksheet target, stays empty.
    if (sheets.empty() && book.sheets.empty()) {
        sheets = sheets_by_part(package);
        if (!sheets.empty()) lost.push_back({ExportLossType::workbook_lost, workbook});
    }

    const std::string strings_part = target_of_type(rels, "/sharedStrings").value_or("xl/sharedStrings.xml");
    if (package.has(strings_part)) {
        SharedStringsReader reader;
        if (!read_part(package, strings_part, reader, [&] { reader = SharedStringsReader(); }))
            lost.push_back({ExportLossType::shared_strings_lost, strings_part});
        // Strings read before a break keep their positions, so they are used even when the part is
        // reported lost.
        texts.shared_strings = std::move(reader.strings);
    }
    const std::string styles_part = target_of_type(rels, "/styles").value_or("xl/styles.xml");
    if (package.has(styles_part)) {
        StylesReader reader;
        // Unlike the strings, styles count only when read whole; otherwise date_formats stays
        // empty and dates appear as stored numbers.
        if (read_part(package, styles_part, reader, [&] { reader = StylesReader(); })) {
            for (const int id : reader.cell_formats) {
                // Built-in formats usually have no code of their own in the part, so the id is
                // passed along with an empty code.
                const auto code = reader.codes.find(id);
                texts.date_formats.push_back(is_date_format(id, code == reader.codes.end() ? "" : code->second));
            }
        } else {
            lost.push_back({ExportLossType::styles_lost, styles_part});
        }
    }
    return contents;
}

void export_workbook(ExportPackage& package, const std::string& folder, const std::string& stem,
                     ExportResult& result, const LogCallback& log)
{
    const WorkbookContents contents = read_workbook(package, result.lost);
    const CellTexts& texts = contents.texts;
    const auto& sheets = contents.sheets;
    const std::string& workbook = contents.workbook;

    std::set<std::string> written;
    for (const auto& [name, part] : sheets) {
        // A part listed twice is exported once, under its first name.
        if (!written.insert(part).second) continue;
        std::optional<ExportedFile> file = export_part(
            package, part, folder, stem + "_" + safe_name(name), ".csv",
            [&](OutputFile& out) { return std::make_unique<CsvSheetWriter>(texts, out); }, result, log);
        // Without a finished file there is nothing to list, and the remaining sheets are still
        // tried.
        if (!file) continue;
        file->sheet = name;
        result.files.push_back(std::move(*file));
    }
    if (sheets.empty()) result.lost.push_back({ExportLossType::nothing_found, workbook});
}

}  // namespace ostrevo
