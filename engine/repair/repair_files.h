// The files a repair writes beside the source: the backup, the name of the repaired copy, the
// copy itself, and the removal of the backup when an attempt wrote no copy. No existing file is
// ever replaced.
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
// the backup goes to that folder. A backup of an earlier repair beside the source that still
// holds the source's exact bytes (a regular file under one of the backup names) is kept as the
// backup instead, with the log line "Kopia zapasowa: {name} (zapisana już wcześniej, z tą samą
// zawartością; nowej nie utworzono)"; `backup_written` says whether this call wrote one.
// Nothing existing is ever replaced. Failures leave as EngineError.
std::string back_up_and_name_output(const std::string& source, const std::string& output,
                                    RepairReport& report, const LogCallback& log, bool& backup_written);

// "{folder}/{stem}{tag}{suffix}", then "{stem}{tag}_1{suffix}", "_2" and so on until a name
// is free (and is not `reserved`), the stem shortened where a name would pass the file
// system's limit. With an empty tag the first candidate is the path itself. Throws EngineError
// when a name cannot be tested.
std::string first_free_name(const std::string& folder, const StemSuffix& name, const std::string& tag,
                            const std::string& reserved = "");

// Writes the package under `out`, or, when another process takes that name before the copy is
// linked under it, under the next free name chosen as `back_up_and_name_output` chose `out`;
// returns the name written. Nothing existing is replaced. `copied`, when given, receives what
// write_package tells of the streams it copied as they were.
std::string write_copy(const PartMap& parts, std::string out, const std::string& source,
                       const std::string& output, const RepairReport& report, KnownStreams* copied = nullptr);

// Removes the backup that this run wrote (never one it found standing) when it wrote no copy (`output_path` empty), with the
// log line "Usunięto kopię zapasową, bo nie zapisano naprawionego pliku: {name}", and clears
// `backup_path`: a failed attempt leaves nothing behind.
void drop_backup_without_copy(RepairReport& report, const LogCallback& log);

}  // namespace ostrevo
