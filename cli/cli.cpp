#include "cli/cli.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/repair_engine.h"
#include "presentation/presentation.h"

namespace ostrevo {
namespace {

using Json = nlohmann::ordered_json;

constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_FOUND = 1;
constexpr int EXIT_USAGE = 2;

const char* const USAGE =
    "Użycie:\n"
    "  ostrevo-cli analyze [--json] PLIK...\n"
    "  ostrevo-cli repair [--json] [--output ŚCIEŻKA] PLIK...\n"
    "  ostrevo-cli --help\n"
    "\n"
    "analyze  sprawdza dokumenty i niczego nie zapisuje.\n"
    "repair   zapisuje obok dokumentu kopię zapasową i osobny naprawiony plik;\n"
    "         oryginał nie jest nadpisywany.\n"
    "\n"
    "Opcje:\n"
    "  --json             jeden obiekt JSON na dokument, po jednym w wierszu, w kolejności plików\n"
    "  --output ŚCIEŻKA   ścieżka naprawionego pliku (tylko repair i tylko z jednym plikiem)\n"
    "  --help             ten opis\n"
    "  --                 kolejne argumenty są plikami, także gdy zaczynają się od '-'\n"
    "\n"
    "Gdy praca nad dokumentem zostanie przerwana, bez --json na standardowe wyjście błędów\n"
    "trafia wiersz \"BŁĄD: {opis}\", a z --json obiekt {\"source\", \"error\", \"log\"};\n"
    "pozostałe pliki są przetwarzane dalej.\n"
    "\n"
    "Kody wyjścia:\n"
    "  analyze  0 brak błędów i ostrzeżeń, 1 wykryto błąd lub ostrzeżenie,\n"
    "           2 błąd wywołania albo przerwana praca nad dokumentem\n"
    "  repair   0 każda naprawa udana, 1 któraś naprawa nieudana,\n"
    "           2 błąd wywołania albo przerwana praca nad dokumentem\n";

struct Options
{
    std::string command;
    bool json = false;
    bool help = false;
    std::optional<std::string> output;
    std::vector<std::string> files;
};

// Reads the command line; returns the reason for a usage error, or nullopt.
std::optional<std::string> parse_args(const std::vector<std::string>& args, Options& opt)
{
    bool files_only = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (files_only || a == "-" || a.empty() || a[0] != '-') {
            if (opt.command.empty() && !files_only)
                opt.command = a;
            else
                opt.files.push_back(a);
            continue;
        }
        if (a == "--") {
            if (opt.command.empty()) return "brak polecenia przed \"--\"";
            files_only = true;
        } else if (a == "--help" || a == "-h") {
            opt.help = true;
        } else if (a == "--json") {
            opt.json = true;
        } else if (a == "--output" || a.rfind("--output=", 0) == 0) {
            if (opt.output) return "opcja --output podana więcej niż raz";
            if (a == "--output") {
                if (i + 1 >= args.size()) return "opcja --output wymaga ścieżki";
                opt.output = args[++i];
            } else {
                opt.output = a.substr(9);
            }
            if (opt.output->empty()) return "opcja --output wymaga niepustej ścieżki";
        } else {
            return "nieznana opcja: " + a;
        }
    }
    if (opt.help) return std::nullopt;
    if (opt.command.empty()) return "brak polecenia (analyze albo repair)";
    if (opt.command != "analyze" && opt.command != "repair") return "nieznane polecenie: " + opt.command;
    if (opt.files.empty()) return "brak plików";
    if (opt.output && opt.command != "repair") return "opcja --output dotyczy tylko polecenia repair";
    if (opt.output && opt.files.size() != 1) return "opcja --output wymaga dokładnie jednego pliku";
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

Json report_json(const RepairReport& r, const std::vector<std::string>& log)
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
    j["log"] = log;
    return j;
}

// One line of JSON; bytes that are not valid UTF-8 (a file name in another encoding) become
// U+FFFD instead of aborting the output.
std::string dump_line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The rows the window shows for one report: each finding with its area and assessment, one
// fixed row per correction, then the repaired file's path.
void print_report_rows(const RepairReport& r, std::ostream& out)
{
    for (const Finding& f : r.findings) {
        const auto [area, assessment] = public_assessment(f);
        out << f.severity << '\t' << f.code << '\t' << area << '\t' << assessment << '\n';
    }
    for (size_t i = 0; i < r.repaired_actions.size(); ++i)
        out << "NAPRAWIONO\tREPAIR_OK\tNaprawa\tWykryta nieprawidłowość została bezpiecznie skorygowana.\n";
    if (!r.output_path.empty()) out << "Naprawiony plik: " << r.output_path << '\n';
}

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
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

    const bool repair = opt.command == "repair";
    const OfficeRepairEngine engine;
    bool escaped = false;
    bool found = false;        // analyze: some document has an ERROR or WARNING finding
    bool all_repaired = true;  // repair: every report has success
    long long errors = 0;
    long long warnings = 0;

    for (const std::string& file : opt.files) {
        std::vector<std::string> log;
        const LogCallback collect = [&log](const std::string& line) { log.push_back(line); };
        std::optional<RepairReport> report;
        std::string failure;
        try {
            report = repair ? engine.repair(file, opt.output.value_or(""), collect)
                            : engine.analyze(file, collect);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "nieznany błąd";
        }
        if (!report) {
            escaped = true;
            if (failure.empty()) failure = "nieznany błąd";
            if (opt.json) {
                Json j;
                j["source"] = normal_path(file);
                j["error"] = failure;
                j["log"] = log;
                out << dump_line(j) << '\n';
            } else {
                err << "BŁĄD: " << failure << '\n';
            }
            continue;
        }
        errors += report->error_count();
        warnings += report->warning_count();
        if (report->error_count() > 0 || report->warning_count() > 0) found = true;
        if (!report->success) all_repaired = false;
        if (opt.json)
            out << dump_line(report_json(*report, log)) << '\n';
        else
            print_report_rows(*report, out);
    }
    if (!opt.json) out << "Podsumowanie: błędy=" << errors << ", ostrzeżenia=" << warnings << ".\n";
    out.flush();

    if (escaped) return EXIT_USAGE;
    if (repair) return all_repaired ? EXIT_CLEAN : EXIT_FOUND;
    return found ? EXIT_FOUND : EXIT_CLEAN;
}

}  // namespace ostrevo
