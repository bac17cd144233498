// Report model of the engine: findings, reports and their actions, module constants, the log
// callback and the small path rules (kind of a document, stem and suffix of a file name) every
// step shares. The rules that depend on the system's separators and drives (file_name_of,
// folder_of, join_path, normal_path) and the engine's failure, EngineError, come from the
// platform seam below it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions.h"
#include "engine/platform/engine_error.h"
#include "engine/platform/platform.h"

namespace ostrevo {

inline const std::set<std::string> OFFICE_EXCEL = {".xlsx", ".xlsm", ".xltx", ".xltm"};
inline const std::set<std::string> OFFICE_WORD = {".docx", ".docm", ".dotx", ".dotm"};
inline const std::set<std::string> SUPPORTED = {".xlsx", ".xlsm", ".xltx", ".xltm",
                                                ".docx", ".docm", ".dotx", ".dotm"};

inline constexpr const char* NS_MAIN_XLSX = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* NS_DOC_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* NS_MAIN_WORD = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

inline constexpr long long MAX_EXCEL_ROW = 1048576;
inline constexpr long long MAX_EXCEL_COL = 16384;

// One diagnostic record.
struct Finding
{
    std::string severity;  // "ERROR", "WARNING" or "INFO"
    std::string code;
    std::string message;
    std::string part;
    bool repairable = false;

    Finding() = default;
    Finding(std::string severity_, std::string code_, std::string message_, std::string part_ = "",
            bool repairable_ = false)
        : severity(std::move(severity_)),
          code(std::move(code_)),
          message(std::move(message_)),
          part(std::move(part_)),
          repairable(repairable_)
    {
    }

    bool operator==(const Finding&) const = default;
};

// The result for one document.
struct RepairReport
{
    std::string source;
    std::string kind = "UNKNOWN";
    std::vector<Finding> findings;
    // The actions as values, and beside them their texts, which the report's readers show and
    // its JSON carries; add_action keeps the two in step.
    std::vector<Action> actions;
    std::vector<std::string> repaired_actions;
    std::string output_path;
    std::string backup_path;
    // What the analysis of the written copy found; empty when no copy was analysed.
    std::vector<Finding> copy_findings;
    // True when a copy was written and its analysis found no ERROR.
    bool success = false;

    // The ERROR and WARNING findings of the source, and of the copy.
    int error_count() const;
    int warning_count() const;
    int copy_error_count() const;
    int copy_warning_count() const;
};

// Appends the action and its text to the report.
void add_action(RepairReport& report, Action action);

// Appends each of the actions in order.
void add_actions(RepairReport& report, std::vector<Action> actions);

// The distinct entry names of a package; std::set orders UTF-8 text by code point.
using NameSet = std::set<std::string>;

// Optional callback that receives the engine's log lines.
using LogCallback = std::function<void(const std::string&)>;

// The words a failure for lack of memory carries: an allocation that fails anywhere ends
// the operation with them instead of the runtime's own text.
inline constexpr const char* OUT_OF_MEMORY_TEXT = "za mało pamięci";

void _log(const LogCallback& cb, const std::string& msg);

// "EXCEL", "WORD" or "UNKNOWN" by the lower-cased suffix of the path's last component.
std::string _kind_for(const std::string& path);

// True when the name, lower-cased, ends with ".xml" or ".rels".
bool _is_xml_part(std::string_view name);

// A file name split at its last dot, where that dot is neither its first nor its last
// character; the suffix keeps the dot and its letter case. Without such a dot all is stem.
struct StemSuffix
{
    std::string stem;
    std::string suffix;
};
StemSuffix split_stem_suffix(const std::string& file_name);

// True when `name` is wholly `prefix`, one or more ASCII digits, then `suffix`.
bool is_numbered_part(std::string_view name, std::string_view prefix, std::string_view suffix);

// The number of names that begin with `prefix` and end with `suffix`.
size_t count_names(const NameSet& names, std::string_view prefix, std::string_view suffix = "");

// ASCII lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace ostrevo
