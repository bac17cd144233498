// Worksheet structure checks: the calculation chain, filters reaching far beyond the data,
// suspicious panes, invalid merged ranges and an invalid sheet dimension.
#include <algorithm>
#include <charconv>
#include <climits>
#include <limits>

#include "engine/analysis/excel_checks.h"
#include "engine/analysis/sheet_tracker.h"
#include "engine/xml/xml_policy.h"

namespace ostrevo {

namespace {

constexpr long long kMaxPaneRow = 50;
constexpr double kMaxYSplit = 50;
constexpr double kMaxXSplit = 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// max(v + add, v * 5) without overflow; v is at least 1.
long long filter_limit(long long v, long long add)
{
    if (v > (LLONG_MAX - add) / 5) return LLONG_MAX;
    return std::max(v + add, v * 5);
}

long long saturating_push_digit(long long v, char digit)
{
    const int d = digit - '0';
    if (v > (LLONG_MAX - d) / 10) return LLONG_MAX;
    return v * 10 + d;
}

// The decimal exponent of the leading digit of a validated decimal text (no sign), clamped;
// used only to tell an overflow from an underflow.
long long leading_exponent(std::string_view v)
{
    size_t i = 0;
    long long int_digits = 0;
    long long first_nonzero = -1;  // position among all mantissa digits
    long long position = 0;
    for (; i < v.size() && is_digit(v[i]); ++i, ++position, ++int_digits)
        if (first_nonzero < 0 && v[i] != '0') first_nonzero = position;
    if (i < v.size() && v[i] == '.')
        for (++i; i < v.size() && is_digit(v[i]); ++i, ++position)
            if (first_nonzero < 0 && v[i] != '0') first_nonzero = position;
    if (first_nonzero < 0) return LLONG_MIN;  // the value is zero
    long long exponent = 0;
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
        for (; i < v.size() && is_digit(v[i]); ++i)
            exponent = std::min(exponent * 10 + (v[i] - '0'), 1000000000LL);
        if (negative) exponent = -exponent;
    }
    return int_digits - first_nonzero - 1 + exponent;
}

// True when a split text is unreadable or, read as a number, greater than the limit.
bool split_exceeds(const std::string& text, double limit)
{
    const std::optional<double> value = read_pane_number(text);
    return !value || *value > limit;  // a NaN is never greater
}

// The row number of a cell reference that _valid_cell accepted.
long long cell_row(std::string_view cell)
{
    long long row = 0;
    for (char c : cell)
        if (is_digit(c)) row = saturating_push_digit(row, c);
    return row;
}

Finding sheet_finding(const std::string& code, std::string message, const std::string& part)
{
    return Finding{"WARNING", code, std::move(message), part, true};
}

}  // namespace

std::optional<double> read_pane_number(std::string_view text)
{
    const std::string trimmed = strip_ws(text);
    std::string_view v = trimmed;
    bool negative = false;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    if (v.size() <= 8) {
        const std::string word = ascii_lower(v);
        if (word == "inf" || word == "infinity")
            return negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
        if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    }
    // digits, optionally "." and digits (one digit at least in all), optionally an exponent.
    size_t i = 0;
    size_t mantissa_digits = 0;
    for (; i < v.size() && is_digit(v[i]); ++i) ++mantissa_digits;
    if (i < v.size() && v[i] == '.')
        for (++i; i < v.size() && is_digit(v[i]); ++i) ++mantissa_digits;
    if (mantissa_digits == 0) return std::nullopt;
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
        size_t exponent_digits = 0;
        for (; i < v.size() && is_digit(v[i]); ++i) ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    if (i != v.size()) return std::nullopt;

    double value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        value = leading_exponent(v) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (ec != std::errc() || end != v.data() + v.size())
        return std::nullopt;
    return negative ? -value : value;
}

bool suspicious_filter(std::string_view ref, SheetBounds b)
{
    if (!_valid_excel_ref(ref)) return true;
    // A valid list holds only cells (letters, digits, "$"), ":" between range corners, and
    // commas or white space between tokens, so every run of cell characters is one corner.
    long long max_col = 0;
    long long max_row = 0;
    size_t i = 0;
    while (i < ref.size()) {
        const char c = ref[i];
        if (!is_letter(c) && !is_digit(c) && c != '$') {
            ++i;
            continue;
        }
        std::string letters;
        long long row = 0;
        for (; i < ref.size() && (is_letter(ref[i]) || is_digit(ref[i]) || ref[i] == '$'); ++i) {
            const char d = ref[i];
            if (is_letter(d))
                letters += static_cast<char>(d >= 'a' ? d - 'a' + 'A' : d);
            else if (is_digit(d))
                row = saturating_push_digit(row, d);
        }
        max_col = std::max(max_col, _col_to_num(letters));
        max_row = std::max(max_row, row);
    }
    return max_col > filter_limit(b.cols, 20) || max_row > filter_limit(b.rows, 1000);
}

bool bad_pane(const std::optional<std::string>& top, const std::optional<std::string>& y,
              const std::optional<std::string>& x)
{
    if (top && !top->empty() && _valid_cell(*top) && cell_row(*top) > kMaxPaneRow) return true;
    if (y && split_exceeds(*y, kMaxYSplit)) return true;
    if (x && split_exceeds(*x, kMaxXSplit)) return true;
    return false;
}

bool bad_pane(const xmlNode* pane)
{
    return bad_pane(attr(pane, "topLeftCell"), attr(pane, "ySplit"), attr(pane, "xSplit"));
}

std::string expected_dimension(SheetBounds b)
{
    if (b.rows == 1 && b.cols == 1) return "A1";
    return "A1:" + _num_to_col(b.cols) + std::to_string(b.rows);
}

namespace {

// What the structure check gathers of one worksheet in its pass: the used bounds, the filter
// references (judged against the bounds once the sheet has been read), the pane and merge
// findings in document order, and the first dimension.
class SheetStructureCollector : public PartCollector
{
  public:
    void start_element(const XmlStartTag& t) override
    {
        switch (sheet_.start_element(t)) {
            case SheetTracker::Place::Pane: {
                const auto top = t.attr("topLeftCell");
                const auto y = t.attr("ySplit");
                const auto x = t.attr("xSplit");
                if (bad_pane(top, y, x))
                    panes_.push_back("Podejrzane zamrożenie widoku: topLeftCell=" + top.value_or("") +
                                     ", xSplit=" + x.value_or("None") + ", ySplit=" + y.value_or("None") +
                                     ".");
                break;
            }
            case SheetTracker::Place::MergeMember:
                if (t.is(NS_MAIN_XLSX, "mergeCell")) {
                    const auto ref = t.attr("ref");
                    if (ref && (!_valid_excel_ref(*ref) || ref->find(':') == std::string::npos))
                        merges_.push_back("Nieprawidłowy zakres scalania: " + *ref);
                }
                break;
            case SheetTracker::Place::Other:
                break;
        }
        if (const std::optional<FormatIndex> format = format_index_of(t)) note_format(t, *format);
        filter_.end_depth = sheet_.marked_depth();
    }

    void end_element(int depth) override
    {
        sheet_.end_element(depth);
        filter_.end_depth = sheet_.marked_depth();
    }
    unsigned hears() const override { return hears_start | hears_end; }
    const XmlNodeFilter* filter() const override { return &filter_; }

    void finish() override { sheet_.end_pass(); }

    // `formats`: the number of cell formats the styles part lists, when known.
    void emit(const std::string& part, std::optional<long long> formats, std::vector<Finding>& out) const
    {
        for (const std::string& ref : sheet_.filter_refs())
            if (suspicious_filter(ref, sheet_.bounds()))
                out.push_back(sheet_finding("SUSPICIOUS_AUTOFILTER",
                                            "Podejrzany zakres AutoFilter '" + ref + "' przy danych około " +
                                                _num_to_col(sheet_.bounds().cols) +
                                                std::to_string(sheet_.bounds().rows) + ".",
                                            part));
        for (const std::string& message : panes_)
            out.push_back(sheet_finding("SUSPICIOUS_FREEZE_PANE", message, part));
        for (const std::string& message : merges_)
            out.push_back(sheet_finding("INVALID_MERGE", message, part));
        // A valid ref is never reported, whatever the bounds.
        if (sheet_.dimension_ref() && !sheet_.dimension_ref()->empty() &&
            !_valid_excel_ref(*sheet_.dimension_ref()) &&
            *sheet_.dimension_ref() != expected_dimension(sheet_.bounds()))
            out.push_back(
                sheet_finding("BAD_DIMENSION", "Nieprawidłowy dimension: " + *sheet_.dimension_ref(), part));
        if (formats && largest_format_ && !format_listed(largest_format_->index, *formats))
            out.push_back(
                Finding{"ERROR", "CELL_STYLE_OUT_OF_RANGE",
                        "Komórki arkusza wskazują nieistniejący format (poza listą cellXfs): " + part +
                            (format_example_.empty() ? "" : " (np. " + format_example_ + ")"),
                        part, true});
    }

  private:
    // Keeps the largest format index of the sheet (an unreadable one counts as the largest) and
    // what the first element that carries it is, for the finding's example.
    void note_format(const XmlStartTag& t, const FormatIndex& format)
    {
        if (!keep_largest(largest_format_, format)) return;
        format_example_.clear();
        if (t.local == "col") {
            const std::optional<std::string> min = t.attr("min");
            const std::optional<long long> col = min ? read_declared_count(*min) : std::nullopt;
            if (col && *col >= 1 && *col <= MAX_EXCEL_COL) format_example_ = "kolumna " + _num_to_col(*col);
            return;
        }
        const std::optional<std::string> r = t.attr("r");
        if (r && !r->empty())
            format_example_ = (t.local == "c" ? "komórka " : "wiersz ") + first_code_points(*r, kExampleCut);
    }
    static constexpr size_t kExampleCut = 24;

    // What the tracker follows, and the columns, which carry a format index too.
    static XmlNodeFilter followed()
    {
        XmlNodeFilter f;
        f.start_depth = SheetTracker::kFollowedDepth;
        f.names.assign(std::begin(SheetTracker::kFollowedNames), std::end(SheetTracker::kFollowedNames));
        f.names.push_back("col");
        return f;
    }

    SheetTracker sheet_;
    XmlNodeFilter filter_ = followed();
    std::vector<std::string> panes_;
    std::vector<std::string> merges_;
    std::optional<FormatIndex> largest_format_;
    std::string format_example_;
};

}  // namespace

std::unique_ptr<PartCollector> make_sheet_structure_collector()
{
    return std::make_unique<SheetStructureCollector>();
}

void _analyze_excel(Package& zf, const NameSet& names, RepairReport& report)
{
    if (names.count("xl/calcChain.xml"))
        report.findings.push_back(
            Finding{"INFO", "CALC_CHAIN",
                    "Plik zawiera calcChain.xml; przy naprawie może zostać usunięty, aby Excel "
                    "go odbudował.",
                    "xl/calcChain.xml", true});
    const std::optional<long long> formats = listed_cell_formats(zf, names);
    for (const std::string& part : names) {
        if (!is_worksheet_part(part)) continue;
        if (const auto* sheet = zf.collected<SheetStructureCollector>(part, PartCheck::SheetStructure))
            sheet->emit(part, formats, report.findings);
    }
}

}  // namespace ostrevo
