#include "cli/cli.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "presentation/document_list.h"
#include "cli/ordered_jobs.h"
#include "presentation/printable.h"
#include "cli/progress_line.h"
#include "engine/platform/platform.h"
#include "engine/repair_engine.h"
#include "presentation/app_info.h"
#include "presentation/result_rows.h"

namespace ostrevo {
namespace {

using Json = nlohmann::ordered_json;

constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_FOUND = 1;
constexpr int EXIT_USAGE = 2;

const char* const USAGE =
    "Użycie:\n"
    "  ostrevo-cli analyze [--json] [-r] [-j N] [-t N] [-q] ŚCIEŻKA...\n"
    "  ostrevo-cli repair [--json] [-r] [-j N] [-t N] [-q] [--salvage]\n"
    "                     [--output ŚCIEŻKA | --output-dir FOLDER] ŚCIEŻKA...\n"
    "  ostrevo-cli export [--json] [-r] [-j N] [-t N] [-q] [--output-dir FOLDER] ŚCIEŻKA...\n"
    "  ostrevo-cli --help | --version\n"
    "\n"
    "analyze  sprawdza dokumenty i niczego nie zapisuje.\n"
    "repair   zapisuje obok dokumentu kopię zapasową i osobny naprawiony plik;\n"
    "         oryginał nie jest nadpisywany.\n"
    "export   zapisuje dane dokumentu, które da się odczytać, jako zwykłe pliki, także gdy\n"
    "         dokumentu nie da się naprawić: każdy arkusz skoroszytu jako plik CSV\n"
    "         \"{nazwa}_{arkusz}.csv\" (UTF-8 ze znacznikiem BOM, pola rozdzielone przecinkami),\n"
    "         dokument Word jako plik tekstowy \"{nazwa}.txt\" z akapitem w każdym wierszu;\n"
    "         istniejące pliki nie są nadpisywane (zajęta nazwa dostaje _1, _2...).\n"
    "\n"
    "Opcje:\n"
    "  --json               jeden obiekt JSON na dokument, po jednym w wierszu, w kolejności listy\n"
    "                       dokumentów\n"
    "  -r, --recursive      przegląda podane foldery wraz z podfolderami i bierze z nich pliki\n"
    "                       .xlsx .xlsm .xltx .xltm .docx .docm .dotx .dotm (litery dowolnej wielkości)\n"
    "                       w porządku ścieżek; nie wchodzi w dowiązania symboliczne do folderów i\n"
    "                       pomija pliki zapisane przez program: nazwy kończące się przed rozszerzeniem\n"
    "                       na _BACKUP, _BACKUP_{n}, _NAPRAWIONY lub _NAPRAWIONY_{n}; plik podany\n"
    "                       wprost jest zawsze przetwarzany. Bez -r folder jest błędem wywołania.\n"
    "  -j N, --jobs N       najwyżej N dokumentów naraz (1 do 256; domyślnie liczba dostępnych rdzeni,\n"
    "                       najwyżej 8); wynik jest taki sam jak przy -j 1\n"
    "  -t N, --threads N    najwyżej N części jednego dokumentu sprawdzanych naraz (1 do 256;\n"
    "                       domyślnie liczba dostępnych rdzeni podzielona przez liczbę dokumentów\n"
    "                       przetwarzanych naraz, co najmniej 1 i najwyżej 8); wynik jest taki sam\n"
    "                       jak przy -t 1\n"
    "  -q, --quiet          bez wiersza postępu\n"
    "  --salvage            ocalanie zamiast zwykłej naprawy: odczytuje wpisy także bez katalogu ZIP,\n"
    "                       zachowuje części z błędną sumą kontrolną i początek uciętych, odbudowuje\n"
    "                       brakujące części szkieletu pakietu; niczego nie dopisuje do treści, a każdą\n"
    "                       stratę wymienia wśród działań; bez --json wiersze UTRATA podają treść każdej\n"
    "                       straty, a wiersze NIEPOTWIERDZONE części zachowane bez potwierdzenia danych\n"
    "                       (tylko repair)\n"
    "  --output ŚCIEŻKA     ścieżka naprawionego pliku (tylko repair i tylko z jednym plikiem)\n"
    "  --output-dir FOLDER  naprawione pliki trafiają do istniejącego FOLDERU pod nazwami, jakie\n"
    "                       dostałyby obok dokumentu; kopia zapasowa zostaje obok dokumentu (repair);\n"
    "                       przy export pliki z danymi trafiają do tego FOLDERU zamiast obok dokumentu\n"
    "  --version            nazwa i wersja programu\n"
    "  --help               ten opis\n"
    "  --                   kolejne argumenty są ścieżkami, także gdy zaczynają się od '-'\n"
    "\n"
    "Gdy praca nad dokumentem zostanie przerwana albo ścieżki nie da się przetworzyć (folder bez\n"
    "prawa odczytu, ścieżka, która zniknęła, plik specjalny), bez --json na standardowe wyjście\n"
    "błędów trafia wiersz \"BŁĄD: {opis}\", a z --json obiekt {\"source\", \"error\", \"log\"};\n"
    "pozostałe pliki są przetwarzane dalej.\n"
    "\n"
    "Bez --json standardowe wyjście kończy wiersz \"Podsumowanie: błędy={n}, ostrzeżenia={n}.\" z sumą\n"
    "błędów i ostrzeżeń dokumentów, dla których powstał raport; gdy nie powstał żaden, tego wiersza\n"
    "nie ma.\n"
    "\n"
    "Na terminalu standardowe wyjście błędów pokazuje postęp w jednym wierszu; po więcej niż jednym\n"
    "dokumencie trafia tam jednowierszowe podsumowanie.\n"
    "\n"
    "Kody wyjścia:\n"
    "  analyze  0 brak błędów i ostrzeżeń, 1 wykryto błąd lub ostrzeżenie,\n"
    "           2 błąd wywołania, przerwana praca nad dokumentem albo ścieżka nie do przetworzenia\n"
    "  repair   0 każda naprawa udana (analiza naprawionej kopii nie wykryła błędów),\n"
    "           1 któraś naprawa nieudana,\n"
    "           2 błąd wywołania, przerwana praca nad dokumentem albo ścieżka nie do przetworzenia\n"
    "  export   0 zapisano wszystkie dane każdego dokumentu, 1 któremuś dokumentowi czegoś\n"
    "           brakuje (utracone dane wymienia wiersz \"UTRATA\"),\n"
    "           2 błąd wywołania, przerwana praca nad dokumentem albo ścieżka nie do przetworzenia\n";

constexpr unsigned MAX_JOBS = 256;
constexpr unsigned DEFAULT_JOBS_CAP = 8;

struct Options
{
    std::string command;
    bool json = false;
    bool help = false;
    bool version = false;
    bool recursive = false;
    bool quiet = false;
    bool salvage = false;
    std::optional<unsigned> jobs;
    std::optional<unsigned> threads;
    std::optional<std::string> output;
    std::optional<std::string> output_dir;
    std::vector<std::string> files;
};

// Reads the value of an option given as "NAME VALUE" or "NAME=VALUE" (`long_name` only) into
// `value`; returns the reason for a usage error, or nullopt. `matched` tells whether `args[i]`
// was this option at all.
std::optional<std::string> option_value(const std::vector<std::string>& args, size_t& i,
                                        const std::string& long_name, const std::string& short_name,
                                        std::optional<std::string>& value, bool& matched)
{
    const std::string& a = args[i];
    const bool separate = a == long_name || (!short_name.empty() && a == short_name);
    const bool joined = a.rfind(long_name + "=", 0) == 0;
    const bool glued = !short_name.empty() && a.size() > short_name.size() && a.rfind(short_name, 0) == 0;
    matched = separate || joined || glued;
    if (!matched) return std::nullopt;
    if (value) return "opcja " + long_name + " podana więcej niż raz";
    if (separate) {
        if (i + 1 >= args.size()) return "opcja " + long_name + " wymaga wartości";
        value = args[++i];
    } else {
        value = joined ? a.substr(long_name.size() + 1) : a.substr(short_name.size());
    }
    if (value->empty()) return "opcja " + long_name + " wymaga niepustej wartości";
    return std::nullopt;
}

std::optional<unsigned> parse_jobs(const std::string& text)
{
    if (text.empty() || text.size() > 3) return std::nullopt;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > MAX_JOBS) return std::nullopt;
    return n;
}

// Reads the command line; returns the reason for a usage error, or nullopt.
std::optional<std::string> parse_args(const std::vector<std::string>& args, Options& opt)
{
    bool files_only = false;
    std::optional<std::string> jobs, threads;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (files_only || a == "-" || a.empty() || a[0] != '-') {
            if (opt.command.empty() && !files_only)
                opt.command = a;
            else
                opt.files.push_back(a);
            continue;
        }
        bool matched = false;
        if (a == "--") {
            if (opt.command.empty()) return "brak polecenia przed \"--\"";
            files_only = true;
        } else if (a == "--help" || a == "-h") {
            opt.help = true;
        } else if (a == "--version") {
            opt.version = true;
        } else if (a == "--json") {
            opt.json = true;
        } else if (a == "-r" || a == "--recursive") {
            opt.recursive = true;
        } else if (a == "-q" || a == "--quiet") {
            opt.quiet = true;
        } else if (a == "--salvage") {
            opt.salvage = true;
        } else if (auto problem = option_value(args, i, "--jobs", "-j", jobs, matched); matched) {
            if (problem) return problem;
            opt.jobs = parse_jobs(*jobs);
            if (!opt.jobs) return "opcja --jobs wymaga liczby od 1 do " + std::to_string(MAX_JOBS);
        } else if (auto problem = option_value(args, i, "--threads", "-t", threads, matched); matched) {
            if (problem) return problem;
            opt.threads = parse_jobs(*threads);
            if (!opt.threads) return "opcja --threads wymaga liczby od 1 do " + std::to_string(MAX_JOBS);
        } else if (auto problem = option_value(args, i, "--output-dir", "", opt.output_dir, matched);
                   matched) {
            if (problem) return problem;
        } else if (auto problem = option_value(args, i, "--output", "", opt.output, matched); matched) {
            if (problem) return problem;
        } else {
            return "nieznana opcja: " + a;
        }
    }
    if (opt.help || opt.version) return std::nullopt;
    if (opt.command.empty()) return "brak polecenia (analyze, repair albo export)";
    if (opt.command != "analyze" && opt.command != "repair" && opt.command != "export")
        return "nieznane polecenie: " + opt.command;
    if (opt.files.empty()) return "brak plików";
    if (opt.salvage && opt.command != "repair") return "opcja --salvage dotyczy tylko polecenia repair";
    if (opt.output && opt.command != "repair") return "opcja --output dotyczy tylko polecenia repair";
    if (opt.output_dir && opt.command == "analyze")
        return "opcja --output-dir dotyczy tylko poleceń repair i export";
    if (opt.output && opt.output_dir) return "opcji --output i --output-dir nie można podać razem";
    if (opt.output && opt.files.size() != 1) return "opcja --output wymaga dokładnie jednego pliku";
    if (opt.output_dir) {
        FileKind kind;
        if (file_kind(*opt.output_dir, true, kind) != 0 || kind != FileKind::folder)
            return "opcja --output-dir wymaga istniejącego folderu: " + *opt.output_dir;
    }
    return std::nullopt;
}

Json finding_json(const Finding& f)
{
    Json j;
    j["severity"] = f.severity;
    j["code"] = f.code;
    j["message"] = f.message;
    j["part"] = f.part;
    j["repairable"] = f.repairable;
    return j;
}

// A repair's object also carries what the analysis of its copy found and its counts.
Json report_json(const RepairReport& r, bool repair, const std::vector<std::string>& log)
{
    Json j;
    j["source"] = r.source;
    j["kind"] = r.kind;
    j["findings"] = Json::array();
    for (const Finding& f : r.findings) j["findings"].push_back(finding_json(f));
    j["repaired_actions"] = r.repaired_actions;
    j["output_path"] = r.output_path;
    j["backup_path"] = r.backup_path;
    j["success"] = r.success;
    j["error_count"] = r.error_count();
    j["warning_count"] = r.warning_count();
    if (repair) {
        j["copy_findings"] = Json::array();
        for (const Finding& f : r.copy_findings) j["copy_findings"].push_back(finding_json(f));
        j["copy_error_count"] = r.copy_error_count();
        j["copy_warning_count"] = r.copy_warning_count();
    }
    j["log"] = log;
    return j;
}

// One line of JSON; bytes that are not valid UTF-8 (a file name in another encoding) become
// U+FFFD instead of aborting the output.
std::string dump_line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The rows the window shows for one report (each finding with its area and assessment, one row
// per action by its kind; a salvage's losses and unconfirmed parts with the action's own text),
// then the copy's path, then the messages that state the verdict in plain words (what
// the file is, a damaged ZIP directory, a source that cannot be read, a copy that cannot be
// written), which the stock rows do not say.
void print_report_rows(const RepairReport& r, bool salvage, std::ostream& out)
{
    for (const ResultRow& row : result_rows(r, salvage))
        out << row.severity << '\t' << row.code << '\t' << row.area << '\t' << printable(row.assessment)
            << '\n';
    // A copy that still has critical problems is named as such, in the window's words.
    if (!r.output_path.empty())
        out << (r.success ? "Naprawiony plik: " : "Plik NAPRAWIONY z krytycznymi problemami: ")
            << printable(r.output_path) << '\n';
    for (const std::string& line : verdict_lines(r)) out << printable(line) << '\n';
}

// What one place of the list came to, ready to print: the text for standard output and for
// standard error, and what the exit code and the summary count.
struct Outcome
{
    std::string out;
    std::string err;
    bool escaped = true;  // no report: the work was stopped, or the path could not be taken
    ResultTally tally;    // of the report, when there is one
    bool export_lost = false;  // an export lost data or wrote nothing
};

void record_failure(Outcome& o, bool json, const std::string& path, const std::string& failure,
                    const std::vector<std::string>& log)
{
    if (json) {
        Json j;
        j["source"] = normal_path(path);
        j["error"] = failure;
        j["log"] = log;
        o.out = dump_line(j) + '\n';
    } else {
        o.err = "BŁĄD: " + printable(failure) + '\n';
    }
}

// What one export wrote and lost: with --json one object, otherwise a line per file written and
// per loss.
void record_export(Outcome& o, bool json, const ExportResult& r, const std::vector<std::string>& log)
{
    if (json) {
        Json j;
        j["source"] = r.source;
        j["kind"] = r.kind;
        j["salvaged"] = r.salvaged;
        j["files"] = Json::array();
        for (const ExportedFile& f : r.files) {
            Json file;
            file["path"] = f.path;
            file["sheet"] = f.sheet ? Json(*f.sheet) : Json(nullptr);
            file["rows"] = f.rows;
            file["cells"] = f.cells;
            j["files"].push_back(file);
        }
        j["lost"] = Json::array();
        for (const ExportLoss& l : r.lost)
            j["lost"].push_back(Json{{"code", export_loss_code(l.type)}, {"part", l.part}, {"message", export_loss_text(l)}});
        j["log"] = log;
        o.out = dump_line(j) + '\n';
        return;
    }
    for (const ExportedFile& f : r.files) {
        o.out += "ZAPISANO\t" + printable(f.path) + '\t';
        o.out += f.sheet ? "arkusz \"" + printable(*f.sheet) + "\", wierszy: " + std::to_string(f.rows) +
                               ", komórek: " + std::to_string(f.cells)
                         : "akapitów: " + std::to_string(f.rows);
        o.out += '\n';
    }
    for (const ExportLoss& l : r.lost) o.out += "UTRATA\t" + printable(export_loss_text(l)) + '\n';
}

Outcome run_one(const OfficeRepairEngine& engine, const Options& opt, const ListedPath& item)
{
    Outcome o;
    if (!item.error.empty()) {
        record_failure(o, opt.json, item.path, item.error, {});
        return o;
    }
    std::vector<std::string> log;
    const LogCallback collect = [&log](const std::string& line) { log.push_back(line); };
    std::optional<RepairReport> report;
    std::optional<ExportResult> exported;
    std::string failure;
    try {
        if (opt.command == "export") {
            exported = engine.export_data(item.path, opt.output_dir.value_or(""), collect);
        } else if (opt.command == "analyze") {
            report = engine.analyze(item.path, collect);
        } else {
            std::string output = opt.output.value_or("");
            if (opt.output_dir) output = copy_in_folder(item.path, *opt.output_dir);
            report = opt.salvage ? engine.salvage(item.path, output, collect)
                                 : engine.repair(item.path, output, collect);
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "nieznany błąd";
    }
    if (exported) {
        o.escaped = false;
        o.export_lost = !exported->lost.empty() || exported->files.empty();
        record_export(o, opt.json, *exported, log);
        return o;
    }
    if (!report) {
        record_failure(o, opt.json, item.path, failure.empty() ? "nieznany błąd" : failure, log);
        return o;
    }
    o.escaped = false;
    o.tally.add(*report, opt.command == "repair");
    if (opt.json) {
        o.out = dump_line(report_json(*report, opt.command == "repair", log)) + '\n';
    } else {
        std::ostringstream rows;
        print_report_rows(*report, opt.salvage, rows);
        o.out = rows.str();
    }
    return o;
}

// The folder as the file system resolves it, so that two spellings of one folder (a relative
// and an absolute path, a symbolic link) compare equal; its lexical normal form when it cannot
// be resolved.
std::string resolved_folder(const std::string& folder)
{
    const std::string f = folder.empty() ? "." : folder;
    if (const auto real = resolved_path(f)) return *real;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(fs_path(f), ec);
    return ec ? normal_path(f) : utf8_path(absolute.lexically_normal());
}

// The families of names that the repair of `source` may look at or create: the backups
// "{stem}_BACKUP[_n]{suffix}" beside it, the copies "{stem}_NAPRAWIONY[_n]{suffix}" in the
// output folder, and the family that the source's own name belongs to when it is itself such
// an output. The repair picks each name by testing which exist, so two repairs whose families
// meet must run in list order, one after the other, to pick the names one thread would pick.
// Names are compared without letter case, which on a case-sensitive file system only costs a
// little parallelism.
std::vector<std::string> name_families(const std::string& source,
                                       const std::optional<std::string>& output_dir)
{
    const std::string folder = resolved_folder(folder_of(source));
    const std::string out_folder = output_dir ? resolved_folder(*output_dir) : folder;
    const StemSuffix name = split_stem_suffix(ascii_lower(file_name_of(source)));
    auto family = [&](const char* tag, const std::string& in, const std::string& stem) {
        return std::string(tag) + '\0' + in + '\0' + stem + '\0' + name.suffix;
    };
    std::vector<std::string> keys = {family("B", folder, name.stem), family("N", out_folder, name.stem)};
    if (const auto base = stem_before_tag(name.stem, "_backup")) keys.push_back(family("B", folder, *base));
    if (const auto base = stem_before_tag(name.stem, "_naprawiony"))
        keys.push_back(family("N", folder, *base));
    return keys;
}

unsigned cores()
{
    const unsigned n = usable_cores();
    return std::max(n == 0 ? std::thread::hardware_concurrency() : n, 1u);
}

unsigned default_jobs() { return std::clamp(cores(), 1u, DEFAULT_JOBS_CAP); }

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const Terminals& terminals)
{
    if (args.empty()) {
        err << USAGE;
        return EXIT_USAGE;
    }
    Options opt;
    if (const auto problem = parse_args(args, opt)) {
        err << "ostrevo-cli: " << *problem << "\n\n" << USAGE;
        return EXIT_USAGE;
    }
    if (opt.help) {
        out << USAGE;
        return EXIT_CLEAN;
    }
    if (opt.version) {
        out << APP_NAME << ' ' << APP_VERSION << '\n';
        return EXIT_CLEAN;
    }

    // The list is complete before the first document is touched: copies written during the
    // run are never taken up by it.
    const DocumentList list = list_documents(opt.files, opt.recursive);
    std::optional<std::string> problem = list.problem;
    if (!problem && opt.output && list.walked) problem = "opcja --output wymaga dokładnie jednego pliku";
    if (problem) {
        err << "ostrevo-cli: " << *problem << "\n\n" << USAGE;
        return EXIT_USAGE;
    }
    const std::vector<ListedPath>& items = list.items;

    std::vector<std::vector<std::string>> keys(items.size());
    if (opt.command == "repair")
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].error.empty()) keys[i] = name_families(items[i].path, opt.output_dir);
    // Exports into one folder pick their free names one after another.
    if (opt.command == "export")
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].error.empty())
                keys[i] = {resolved_folder(opt.output_dir ? *opt.output_dir : folder_of(items[i].path))};

    // The documents run at once share the cores: each gets its share of them for its parts.
    const unsigned jobs = opt.jobs.value_or(default_jobs());
    const unsigned at_once = static_cast<unsigned>(std::clamp<size_t>(items.size(), 1, jobs));
    const OfficeRepairEngine engine(
        opt.threads.value_or(std::clamp(cores() / at_once, 1u, DEFAULT_JOBS_CAP)));
    std::vector<Outcome> outcomes(items.size());
    ProgressLine progress(err, terminals.err_is_terminal && !opt.quiet, terminals.columns, items.size());
    size_t escapes = 0;  // places of the list that gave no report
    size_t export_losses = 0;
    ResultTally tally;

    run_ordered_jobs(
        items.size(), jobs, keys, [&](size_t i) { outcomes[i] = run_one(engine, opt, items[i]); },
        [&](size_t i) {
            Outcome& o = outcomes[i];
            if (!o.err.empty() || terminals.out_is_terminal) progress.clear();
            out << o.out << std::flush;
            err << o.err;
            if (o.escaped)
                ++escapes;
            else
                tally += o.tally;
            if (o.export_lost) ++export_losses;
            o = Outcome();  // printed: free its text
        },
        [&](const JobProgress& p) {
            if (p.started > 0) progress.show(p.last_started + 1, file_name_of(items[p.last_started].path));
        });
    progress.clear();

    if (opt.command == "export") {
        out.flush();
        if (items.empty()) err << "ostrevo-cli: w podanych folderach nie ma dokumentów do przetworzenia.\n";
        if (escapes > 0) return EXIT_USAGE;
        return export_losses > 0 ? EXIT_FOUND : EXIT_CLEAN;
    }
    // The summary counts the reports; a run in which no document gave one has nothing to sum up.
    if (!opt.json && escapes < items.size()) out << summary_line(tally) << '\n';
    out.flush();
    if (items.empty()) err << "ostrevo-cli: w podanych folderach nie ma dokumentów do przetworzenia.\n";
    if (items.size() > 1)
        err << "Dokumentów: " << items.size() << ", z błędami: " << tally.with_errors
            << ", z ostrzeżeniami: " << tally.with_warnings << ", naprawionych: " << tally.sound
            << ", nieudanych: " << escapes + tally.flawed + tally.no_copy << ".\n";

    if (escapes > 0) return EXIT_USAGE;
    if (opt.command == "repair") return tally.flawed + tally.no_copy == 0 ? EXIT_CLEAN : EXIT_FOUND;
    return tally.with_errors + tally.with_warnings > 0 ? EXIT_FOUND : EXIT_CLEAN;
}

}  // namespace ostrevo
