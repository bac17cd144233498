// What the standard repair and the salvage share around the rebuilt package: the backup
// beside the source, the name of the repaired copy, the core test, the failure guard's record
// and the test of the verified copy.
#pragma once

#include <string>

#include "engine/report.h"
#include "engine/zip/part_map.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

// Chooses the free name for the repaired copy (`output` when given, otherwise
// "{stem}_NAPRAWIONY{suffix}", numbered when taken) and for the backup, then copies the source
// byte for byte to "{stem}_BACKUP{suffix}" (or the first free numbered name) with its times and
// permission bits, sets `backup_path`, logs "Kopia zapasowa: {name}" and returns the copy's
// name. A default name that would pass the file system's limit gets a shorter stem, said in an
// action. When the source's folder takes no new file and a copy in another folder was asked for,
// the backup goes to that folder. Nothing existing is ever replaced. Failures leave as
// EngineError.
std::string back_up_and_name_output(const std::string& source, const std::string& output,
                                    RepairReport& report, const LogCallback& log);

// What both repairs log when the source cannot be read and nothing is written.
inline constexpr const char* UNREADABLE_SOURCE_LOG = "Nie można automatycznie naprawić: nie można odczytać pliku.";

// Writes the package under `out`, or, when another process takes that name before the copy is
// linked under it, under the next free name chosen as `back_up_and_name_output` chose `out`;
// returns the name written. Nothing existing is replaced. `copied`, when given, receives what
// write_package tells of the streams it copied as they were.
std::string write_copy(const PartMap& parts, std::string out, const std::string& source, const std::string& output,
                       const RepairReport& report, KnownStreams* copied = nullptr);

// Removes the backup that this run wrote when it wrote no copy (`output_path` empty), with the
// log line "Usunięto kopię zapasową, bo nie zapisano naprawionego pliku: {name}", and clears
// `backup_path`: a failed attempt leaves nothing behind.
void drop_backup_without_copy(RepairReport& report, const LogCallback& log);

// True when the report holds a finding with that code.
bool has_finding(const RepairReport& report, const std::string& code);

// True when the copy at `output` is a ZIP archive whose verification report `check` holds
// no NOT_OOXML_ZIP, MISSING_CORE_PART or UNRECOVERABLE_CORE.
bool copy_verified(const std::string& output, const RepairReport& check);

// True when the package holds "[Content_Types].xml" and the main part; otherwise adds the
// finding UNRECOVERABLE_CORE naming the main part and returns false.
bool core_parts_present(const PartMap& parts, RepairReport& report);

// Leaves out an entry whose name is unsafe to unpack: the action and the log line
// "Pominięto wpis o niebezpiecznej nazwie: {name}".
void leave_out_unsafe_entry(const std::string& name, RepairReport& report, const LogCallback& log);

// Says that an earlier entry of a name that stands twice was left out for a later one: the
// action "Pominięto powtórzony wpis ZIP: {name}".
void note_replaced_duplicate(const std::string& name, RepairReport& report);

// What the failure guard of a repair records for a failure: the finding REPAIR_EXCEPTION
// "Błąd naprawy: {text}" and the log line "Błąd: {text}".
void record_repair_failure(RepairReport& report, const LogCallback& log, const std::string& text);

// Records the failure being handled (call it inside a catch block): a lack of memory as
// "za mało pamięci", another exception by its text, anything else as "nieznany błąd".
void record_current_repair_failure(RepairReport& report, const LogCallback& log);

}  // namespace ostrevo
