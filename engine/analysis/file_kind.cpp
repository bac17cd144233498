// The recognition of what a file is from its bytes, and the findings that name it.
#include "engine/analysis/file_kind.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

#include "engine/analysis/analysis.h"
#include "engine/platform/platform.h"
#include "engine/zip/zip_format.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

namespace {

using zip_format::le16;
using zip_format::le32;

// How much of the head and of the tail the recognition looks at.
constexpr uint64_t kSample = 64 * 1024;

// The file read by position, a piece at a time.
class FileBytes
{
  public:
    explicit FileBytes(const std::string& path)
    {
        open_for_reading(file_, path);
        if (!file_) return;
        file_.seekg(0, std::ios::end);
        const auto end = file_.tellg();
        open_ = end >= 0;
        size_ = open_ ? static_cast<uint64_t>(end) : 0;
    }

    bool open() const { return open_; }
    uint64_t size() const { return size_; }

    // Up to `len` bytes from `offset`: fewer at the end of the file or when reading fails.
    std::string read(uint64_t offset, uint64_t len)
    {
        if (offset >= size_) return {};
        len = std::min(len, size_ - offset);
        std::string out(static_cast<size_t>(len), '\0');
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(offset));
        file_.read(out.data(), static_cast<std::streamsize>(len));
        out.resize(file_ ? out.size() : static_cast<size_t>(std::max<std::streamsize>(file_.gcount(), 0)));
        return out;
    }

  private:
    std::ifstream file_;
    bool open_ = false;
    uint64_t size_ = 0;
};

const unsigned char* ubytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool all_zero(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '\0'; });
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// ---- Zero bytes -----------------------------------------------------------------------------

// True when the file holds only zero bytes as far as its head, its tail and 32 blocks spread
// evenly between them show. A file that an interrupted sync or a crash left zeroed is zero
// throughout; a document with a few zeroed regions shows other bytes in its samples.
bool zeroed(FileBytes& file)
{
    const uint64_t size = file.size();
    if (!all_zero(file.read(0, kSample))) return false;
    if (size > kSample && !all_zero(file.read(size - kSample, kSample))) return false;
    constexpr int kBlocks = 32;
    constexpr uint64_t kBlock = 4096;
    if (size > 2 * kSample)
        for (int i = 1; i <= kBlocks; ++i)
            if (!all_zero(file.read(kSample + (size - 2 * kSample) / (kBlocks + 1) * i, kBlock)))
                return false;
    return true;
}

// Where a run of zero bytes that lasts to the end of the file begins, for a run of at least one
// block. The run is found by halving over blocks, taking every block from the first zero one on
// as zero: the compressed parts of a package hardly ever hold a whole block of zeros, so the
// few blocks read find where the writing stopped.
std::optional<uint64_t> zero_tail(FileBytes& file)
{
    constexpr uint64_t kBlock = 512;
    const uint64_t size = file.size();
    if (size <= kBlock || !all_zero(file.read(size - kBlock, kBlock))) return std::nullopt;
    const uint64_t blocks = (size + kBlock - 1) / kBlock;
    uint64_t lo = 0;
    uint64_t hi = blocks - 1;  // known zero: it lies within the last kBlock bytes
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (all_zero(file.read(mid * kBlock, kBlock)))
            hi = mid;
        else
            lo = mid + 1;
    }
    uint64_t start = lo * kBlock;
    if (lo > 0) {
        const std::string before = file.read((lo - 1) * kBlock, kBlock);
        size_t n = before.size();
        while (n > 0 && before[n - 1] == '\0') --n;
        start = (lo - 1) * kBlock + n;
    }
    return start;
}

// ---- A package cut short ----------------------------------------------------------------------

// How much of a package cut short is present, in percent, estimated from its local headers.
//
// The walk goes from one local header to the next by the compressed size each records, as far as
// the data reach (`present`: the file's size, or where a zero run at its end begins). The whole
// package would have been at least as long as the end of the entry the cut falls into (its
// declared compressed size), followed by a directory listing the entries seen (46 bytes and the
// name and extra field per entry, and the 22-byte end record), and at least as long as the file
// itself (a file preallocated by a sync keeps its full size). Entries that followed the cut left
// no trace, so the package was at least this long and the share is at most the figure returned.
// An entry that records its sizes only after its data leaves its length unknown: the estimate
// then stands only where the file's own size bounds it, behind a zero run.
std::optional<int> share_present(FileBytes& file, uint64_t present, bool zero_run)
{
    using namespace zip_format;
    uint64_t at = 0;
    uint64_t directory = kEndSize;
    uint64_t end = 0;  // where the entries seen end, the cut one with its declared size
    bool known = true;
    for (int entries = 0; entries < (1 << 20); ++entries) {
        // The end of the data, a directory that begins here, or bytes that start no entry.
        if (at + kLocalSize > present) break;
        const std::string head = file.read(at, kLocalSize);
        if (head.size() < kLocalSize) break;
        const unsigned char* h = ubytes(head);
        if (le32(h) != kLocalSig) break;
        const uint16_t flags = le16(h + 6);
        const uint64_t compressed = le32(h + 18);
        const uint64_t names = uint64_t(le16(h + 26)) + le16(h + 28);
        directory += kCentralSize + names;
        if (compressed == kMark32 || ((flags & kFlagDescriptor) && compressed == 0)) {
            known = false;
            end = present;
            break;
        }
        uint64_t next = at + kLocalSize + names + compressed;
        if (next > present) {
            end = next;
            break;
        }
        if (flags & kFlagDescriptor) {
            const std::string d = file.read(next, 4);
            next += d.size() == 4 && le32(ubytes(d)) == kDescriptorSig ? 16 : 12;
        }
        at = next;
        end = at;
    }
    if (!known && !zero_run) return std::nullopt;
    const uint64_t whole = std::max(file.size(), end + directory);
    return static_cast<int>(std::min<uint64_t>(present * 100 / whole, 99));
}

std::string cut_short_message(FileBytes& file)
{
    const std::optional<uint64_t> zeros = zero_tail(file);
    const uint64_t present = zeros.value_or(file.size());
    std::string text = "Plik jest ucięty: brakuje jego końca ze spisem zawartości archiwum.";
    if (zeros) text += " Od bajtu " + std::to_string(*zeros) + " do końca plik zawiera same zera.";
    if (const std::optional<int> share = share_present(file, present, zeros.has_value()))
        text += *share == 0 ? std::string(" Zachowało się mniej niż 1 % pliku.")
                            : " Zachowało się najwyżej około " + std::to_string(*share) + " % pliku.";
    return text + SALVAGE_ADVICE;
}

// ---- Compound files -------------------------------------------------------------------------

constexpr std::string_view kCompoundSig("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// The names in a compound file's directory, read without trusting any of its numbers: every
// sector it names must lie in the file, every chain ends within the file's count of sectors and
// never comes back to a sector it passed, and the directory is read up to kMaxDirectorySectors.
// Nullopt when the header or a chain is damaged.
class CompoundDirectory
{
  public:
    explicit CompoundDirectory(FileBytes& file) : file_(file) {}

    std::optional<std::set<std::string>> names()
    {
        header_ = file_.read(0, 512);
        if (header_.size() < 512 || !starts_with(header_, kCompoundSig)) return std::nullopt;
        const unsigned char* h = ubytes(header_);
        const uint16_t shift = le16(h + 0x1E);
        if (le16(h + 0x1C) != 0xFFFE || (shift != 9 && shift != 12)) return std::nullopt;
        sector_size_ = uint64_t(1) << shift;
        if (file_.size() <= sector_size_) return std::nullopt;
        sectors_ = (file_.size() - sector_size_) / sector_size_;
        fat_sectors_ = le32(h + 0x2C);
        difat_next_ = le32(h + 0x44);

        std::set<std::string> out;
        std::set<uint32_t> seen;
        uint32_t sector = le32(h + 0x30);
        while (sector != kEndOfChain) {
            if (seen.size() >= kMaxDirectorySectors) break;
            if (sector >= sectors_ || !seen.insert(sector).second) return std::nullopt;
            const std::string data = read_sector(sector);
            if (data.size() < sector_size_) return std::nullopt;
            for (uint64_t at = 0; at + 128 <= data.size(); at += 128) add_name(ubytes(data) + at, out);
            const std::optional<uint32_t> next = fat_entry(sector);
            if (!next) return std::nullopt;
            sector = *next;
        }
        return out;
    }

  private:
    static constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
    static constexpr size_t kMaxDirectorySectors = 1024;

    std::string read_sector(uint64_t sector) { return file_.read((sector + 1) * sector_size_, sector_size_); }

    // A storage's, stream's or the root's name, its UTF-16 letters outside ASCII as '?'.
    static void add_name(const unsigned char* entry, std::set<std::string>& out)
    {
        const uint8_t type = entry[0x42];
        const uint16_t bytes = le16(entry + 0x40);
        if ((type != 1 && type != 2 && type != 5) || bytes < 2 || bytes > 64 || bytes % 2) return;
        std::string name;
        for (uint16_t i = 0; i + 2 < bytes; i += 2) {
            const uint16_t unit = le16(entry + i);
            name += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        out.insert(ascii_lower(name));
    }

    // The sector holding the `index`-th sector of the allocation table: the header lists the
    // first 109, the chain of further list sectors the rest.
    std::optional<uint32_t> fat_sector(uint64_t index)
    {
        if (index >= fat_sectors_) return std::nullopt;
        if (index < 109) return le32(ubytes(header_) + 0x4C + 4 * index);
        const uint64_t per = sector_size_ / 4 - 1;
        const uint64_t list = (index - 109) / per;
        while (difat_.size() <= list) {
            if (difat_next_ >= sectors_ || !difat_seen_.insert(difat_next_).second) return std::nullopt;
            difat_.push_back(read_sector(difat_next_));
            if (difat_.back().size() < sector_size_) return std::nullopt;
            difat_next_ = le32(ubytes(difat_.back()) + per * 4);
        }
        return le32(ubytes(difat_[list]) + 4 * ((index - 109) % per));
    }

    // The allocation table's entry for `sector`: the next sector of its chain.
    std::optional<uint32_t> fat_entry(uint32_t sector)
    {
        const uint64_t per = sector_size_ / 4;
        const std::optional<uint32_t> where = fat_sector(sector / per);
        if (!where || *where >= sectors_) return std::nullopt;
        auto it = fat_.find(*where);
        if (it == fat_.end()) {
            std::string data = read_sector(*where);
            if (data.size() < sector_size_) return std::nullopt;
            it = fat_.emplace(*where, std::move(data)).first;
        }
        return le32(ubytes(it->second) + 4 * (sector % per));
    }

    FileBytes& file_;
    std::string header_;
    uint64_t sector_size_ = 512;
    uint64_t sectors_ = 0;
    uint64_t fat_sectors_ = 0;
    uint32_t difat_next_ = 0;
    std::vector<std::string> difat_;
    std::set<uint32_t> difat_seen_;
    std::map<uint32_t, std::string> fat_;
};

Finding info(const std::string& code, std::string message) { return {"INFO", code, std::move(message)}; }

Finding compound_verdict(FileBytes& file)
{
    const std::optional<std::set<std::string>> names = CompoundDirectory(file).names();
    if (names) {
        if (names->count("encryptioninfo") && names->count("encryptedpackage"))
            return info("FILE_ENCRYPTED",
                        "Plik jest zabezpieczony hasłem (zaszyfrowany), a nie uszkodzony. Otwórz go w "
                        "programie biurowym i podaj hasło.");
        if (names->count("workbook") || names->count("book"))
            return info("FILE_LEGACY_BINARY",
                        "Plik jest skoroszytem w starszym formacie binarnym (.xls) zapisanym z innym "
                        "rozszerzeniem, a nie uszkodzonym plikiem. Zmień rozszerzenie na .xls i otwórz go w "
                        "arkuszu kalkulacyjnym.");
        if (names->count("worddocument"))
            return info(
                "FILE_LEGACY_BINARY",
                "Plik jest dokumentem tekstowym w starszym formacie binarnym (.doc) zapisanym z innym "
                "rozszerzeniem, a nie uszkodzonym plikiem. Zmień rozszerzenie na .doc i otwórz go w "
                "edytorze tekstu.");
    }
    return info("FILE_COMPOUND",
                "Plik jest w starszym formacie binarnym programów biurowych, a nie w formacie OOXML; nie da "
                "się ustalić, jaki to dokument, a jego spis zawartości może być uszkodzony. Spróbuj otworzyć "
                "go w programie biurowym, który go utworzył.");
}

// ---- Text ------------------------------------------------------------------------------------

// The byte order of UTF-16 text, from its byte order mark; none for text in bytes.
enum class Utf16 { none, little, big };

Utf16 utf16_of(std::string_view head)
{
    if (starts_with(head, "\xFF\xFE")) return Utf16::little;
    if (starts_with(head, "\xFE\xFF")) return Utf16::big;
    return Utf16::none;
}

// True when `s` looks like text: no control characters but tab, line breaks, form feed and the
// old end-of-text mark, in UTF-8 or a single-byte code page alike (their letters are all at or
// above 0x80), or in UTF-16 of the given byte order, whose units `s` begins with.
bool text_like(std::string_view s, Utf16 order)
{
    if (s.empty()) return false;
    const auto allowed = [](unsigned v) {
        return v >= 0x20 || v == '\t' || v == '\n' || v == '\r' || v == 0x0C || v == 0x1A;
    };
    if (order != Utf16::none) {
        for (size_t i = 0; i + 1 < s.size(); i += 2) {
            const unsigned a = static_cast<unsigned char>(s[i]);
            const unsigned b = static_cast<unsigned char>(s[i + 1]);
            if (!allowed(order == Utf16::little ? a | (b << 8) : b | (a << 8))) return false;
        }
        return true;
    }
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return c != 0x7F && allowed(static_cast<unsigned char>(c)); });
}

// The lines of `text`, each without its line break.
std::vector<std::string_view> lines_of(std::string_view text, size_t most)
{
    std::vector<std::string_view> out;
    while (!text.empty() && out.size() < most) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// A MIME header line: a name of letters, digits and dashes, then a colon.
bool header_line(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Where the base64 text of an attachment begins in `text`, past optional MIME headers (with
// their folded lines), blank lines and boundary lines: at a line that starts with the encoding
// of a ZIP local header. Nullopt when no such line follows them.
std::optional<size_t> attachment_start(std::string_view text)
{
    bool in_header = false;
    for (std::string_view line : lines_of(text, 200)) {
        if (starts_with(line, "UEsDB")) return static_cast<size_t>(line.data() - text.data());
        const bool folded = in_header && !line.empty() && (line[0] == ' ' || line[0] == '\t');
        in_header = header_line(line) || folded;
        if (!(line.empty() || starts_with(line, "--") || in_header)) return std::nullopt;
    }
    return std::nullopt;
}

std::string lower_head(std::string_view s, size_t n)
{
    return ascii_lower(s.substr(0, std::min(n, s.size())));
}

// The head without a UTF-8 byte order mark and leading white space.
std::string_view trimmed(std::string_view s)
{
    if (starts_with(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
    const size_t first = s.find_first_not_of(" \t\r\n");
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

std::string resave_advice(const std::string& kind)
{
    return kind == "EXCEL" ? "otwórz go w arkuszu kalkulacyjnym i zapisz ponownie jako .xlsx"
                           : "otwórz go w edytorze tekstu i zapisz ponownie jako .docx";
}

// The verdict for a head that is text, or nullopt.
std::optional<Finding> text_verdict(std::string_view head, std::string_view tail, const std::string& kind)
{
    if (attachment_start(head))
        return info(
            "FILE_ENCODED_ATTACHMENT",
            "Plik jest załącznikiem poczty zapisanym w postaci zakodowanej (jako tekst base64), a nie "
            "samym dokumentem. Naprawa z ocaleniem danych (ostrevo-cli repair --salvage) zdekoduje go; "
            "można też zapisać załącznik ponownie z programu pocztowego.");
    const Utf16 order = utf16_of(head);
    if (!text_like(head, order) || !text_like(tail, order)) return std::nullopt;
    const std::string_view start = trimmed(head);
    const std::string lower = lower_head(start, 4096);
    if (starts_with(lower, "<!doctype html") || starts_with(lower, "<html") ||
        (starts_with(lower, "<") && lower.find("<html") != std::string::npos))
        return info("FILE_HTML",
                    "Plik jest stroną internetową (HTML), a nie dokumentem OOXML; tak zapisują "
                    "tabele niektóre programy, nadając im rozszerzenie pliku biurowego. Zmień "
                    "rozszerzenie na .html albo " +
                        resave_advice(kind) + ".");
    if (starts_with(lower, "mime-version:") && lower.find("text/html") != std::string::npos)
        return info("FILE_HTML",
                    "Plik jest zapisaną stroną internetową w jednym pliku (.mht), a nie dokumentem "
                    "OOXML. Zmień rozszerzenie na .mht albo " +
                        resave_advice(kind) + ".");
    if (starts_with(lower, "<?xml"))
        return info("FILE_XML",
                    "Plik jest zwykłym plikiem XML, a nie spakowanym dokumentem OOXML. Zmień "
                    "rozszerzenie na .xml albo " +
                        resave_advice(kind) + ".");
    const bool table = start.substr(0, start.find('\n')).find_first_of(";,\t") != std::string_view::npos;
    return info("FILE_TEXT",
                std::string("Plik jest zwykłym plikiem tekstowym") + (table ? " z tabelą (CSV)" : "") +
                    ", a nie dokumentem OOXML, i nie jest uszkodzony. Zmień rozszerzenie na " +
                    (table ? ".csv i otwórz go albo zaimportuj jako tekst w arkuszu kalkulacyjnym."
                           : ".txt i otwórz go w edytorze tekstu albo zaimportuj jako tekst."));
}

// ---- Packages of another kind -----------------------------------------------------------------

// The start of the `mimetype` entry of the package, or empty.
std::string mimetype_of(const std::string& path)
{
    try {
        ZipArchive archive(path);
        const std::vector<ZipEntry>& entries = archive.entries();
        for (size_t i = entries.size(); i-- > 0;) {
            if (entries[i].name != "mimetype") continue;
            if (entries[i].size > 4096) return {};
            std::unique_ptr<ZipEntryStream> stream = archive.open(i);
            std::string out(128, '\0');
            out.resize(stream->read(out.data(), out.size()));
            return out;
        }
    } catch (const std::exception&) {
    }
    return {};
}

std::string opendocument_suffix(std::string_view type)
{
    static const std::pair<std::string_view, std::string_view> suffixes[] = {
        {"spreadsheet-template", ".ots"}, {"spreadsheet", ".ods"},
        {"text-template", ".ott"},        {"text", ".odt"},
        {"presentation", ".odp"},         {"graphics", ".odg"},
    };
    for (const auto& [name, suffix] : suffixes)
        if (starts_with(type, name)) return std::string(suffix);
    return {};
}

Finding error(const std::string& code, std::string message) { return {"ERROR", code, std::move(message)}; }

}  // namespace

std::optional<Finding> unzipped_file_kind(const std::string& path, const std::string& kind)
{
    FileBytes file(path);
    if (!file.open()) return std::nullopt;
    if (file.size() == 0)
        return info("FILE_EMPTY",
                    "Plik jest pusty (ma 0 bajtów): nie ma w nim danych do odzyskania. Przywróć "
                    "wcześniejszą wersję pliku albo kopię zapasową.");
    const std::string head = file.read(0, kSample);
    if (head.empty()) return std::nullopt;
    // The tail from an even offset, so that UTF-16 text falls into whole units.
    const uint64_t tail_at = file.size() > kSample ? (file.size() - kSample + 1) / 2 * 2 : 0;
    const std::string tail = tail_at ? file.read(tail_at, kSample) : head;

    if (starts_with(head, std::string_view("PK\x03\x04", 4)))
        return info("FILE_CUT_SHORT", cut_short_message(file));
    if (head[0] == '\0' && zeroed(file))
        return info("FILE_ZEROED",
                    "Plik zawiera same zera (tak zostawia go przerwana synchronizacja albo awaria "
                    "komputera): nie ma w nim danych do odzyskania. Przywróć wcześniejszą wersję "
                    "pliku albo kopię zapasową.");
    if (starts_with(head, kCompoundSig)) return compound_verdict(file);
    if (starts_with(head, "%PDF-"))
        return info("FILE_PDF",
                    "Plik jest dokumentem PDF, a nie dokumentem OOXML. Zmień rozszerzenie na .pdf i "
                    "otwórz go w przeglądarce plików PDF.");
    if (starts_with(trimmed(head), "{\\rtf"))
        return info("FILE_RTF",
                    "Plik jest dokumentem RTF zapisanym z innym rozszerzeniem, a nie uszkodzonym "
                    "plikiem. Zmień rozszerzenie na .rtf i otwórz go w edytorze tekstu.");
    return text_verdict(head, tail, kind);
}

std::optional<Finding> package_file_kind(const std::string& path, const std::set<std::string>& names,
                                         const std::string& kind)
{
    const bool excel = kind == "EXCEL";
    if (names.count(excel ? "xl/workbook.xml" : "word/document.xml")) return std::nullopt;
    if (names.count("mimetype")) {
        const std::string type = mimetype_of(path);
        constexpr std::string_view prefix = "application/vnd.oasis.opendocument.";
        if (starts_with(type, prefix)) {
            const std::string suffix = opendocument_suffix(std::string_view(type).substr(prefix.size()));
            return error("FILE_OPENDOCUMENT",
                         "Plik jest dokumentem w formacie OpenDocument" +
                             (suffix.empty() ? "" : " (" + suffix + ")") +
                             ", a nie w formacie OOXML; to inny rodzaj dokumentu, nie uszkodzenie. " +
                             (suffix.empty() ? std::string("Nadaj mu właściwe rozszerzenie")
                                             : "Zmień rozszerzenie na " + suffix) +
                             " i otwórz go w programie biurowym.");
        }
    }
    if (names.count("xl/workbook.bin"))
        return error("FILE_BINARY_WORKBOOK",
                     "Plik jest skoroszytem binarnym (.xlsb) zapisanym z innym rozszerzeniem; to inny rodzaj "
                     "dokumentu, nie uszkodzenie. Zmień rozszerzenie na .xlsb i otwórz go w arkuszu "
                     "kalkulacyjnym.");
    // Another kind of OOXML package: its main part, the part a macro-enabled one holds, its two
    // suffixes and how the message names it.
    struct OtherPackage
    {
        bool applies;
        const char* main_part;
        const char* macros;
        const char* plain_suffix;
        const char* macro_suffix;
        const char* what;   // "Plik jest {what} ({suffix}){after}; …"
        const char* after;
        const char* where;  // "… i otwórz go {where}."
    };
    const OtherPackage others[] = {
        {true, "ppt/presentation.xml", "ppt/vbaProject.bin", ".pptx", ".pptm", "prezentacją",
         ", a nie arkuszem ani dokumentem tekstowym", "w programie do prezentacji"},
        {excel, "word/document.xml", "word/vbaProject.bin", ".docx", ".docm", "dokumentem tekstowym",
         " zapisanym z rozszerzeniem arkusza", "w edytorze tekstu"},
        {!excel, "xl/workbook.xml", "xl/vbaProject.bin", ".xlsx", ".xlsm", "skoroszytem",
         " zapisanym z rozszerzeniem dokumentu tekstowego", "w arkuszu kalkulacyjnym"},
    };
    for (const OtherPackage& other : others) {
        if (!other.applies || !names.count(other.main_part)) continue;
        const std::string suffix = names.count(other.macros) ? other.macro_suffix : other.plain_suffix;
        return error("FILE_OTHER_OOXML", std::string("Plik jest ") + other.what + " (" + suffix + ")" +
                                             other.after +
                                             "; to inny rodzaj dokumentu, nie uszkodzenie. Zmień "
                                             "rozszerzenie na " +
                                             suffix + " i otwórz go " + other.where + ".");
    }
    return std::nullopt;
}

bool kind_rebuildable(const RepairReport& report, Rebuild by)
{
    // What the salvage still reads as a package: a cut or zeroed file is scanned for what is
    // left of it, an encoded attachment is decoded first.
    static const std::set<std::string> salvaged = {"FILE_EMPTY", "FILE_ZEROED", "FILE_CUT_SHORT",
                                                   "FILE_ENCODED_ATTACHMENT"};
    for (const Finding& f : report.findings) {
        if (by == Rebuild::repair && f.code == "NOT_OOXML_ZIP") return false;
        if (f.code.rfind("FILE_", 0) != 0) continue;
        if (by == Rebuild::repair || !salvaged.count(f.code)) return false;
    }
    return true;
}

std::optional<std::string> decode_encoded_attachment(const std::string& path, uint64_t limit)
{
    FileBytes file(path);
    if (!file.open() || file.size() > limit) return std::nullopt;
    const std::string text = file.read(0, file.size());
    if (text.size() != file.size()) return std::nullopt;
    const std::optional<size_t> start = attachment_start(std::string_view(text).substr(0, kSample));
    if (!start) return std::nullopt;

    static const std::array<int8_t, 256> values = [] {
        std::array<int8_t, 256> v{};
        v.fill(-1);
        const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < alphabet.size(); ++i)
            v[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
        return v;
    }();
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int held = 0;
    bool padded = false;
    bool line_start = true;
    for (size_t i = *start; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') {
            line_start = true;
            continue;
        }
        if (line_start && c == '-' && i + 1 < text.size() && text[i + 1] == '-') break;  // a boundary line
        line_start = false;
        if (c == ' ' || c == '\t') continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        if (padded || values[c] < 0) return std::nullopt;  // text that is no base64 of one attachment
        bits = (bits << 6) | static_cast<uint32_t>(values[c]);
        if (++held == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            held = 0;
        }
    }
    if (held == 1) return std::nullopt;
    if (held >= 2) out += static_cast<char>((bits >> (held == 2 ? 4 : 10)) & 0xFF);
    if (held == 3) out += static_cast<char>((bits >> 2) & 0xFF);
    return out;
}

}  // namespace ostrevo
