// The analysis: the package's one streaming pass and the checks that read it. May include the
// ZIP and XML layers, the platform seam and the report; knows nothing of the repair.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/report.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

// Examines one document without changing it: the container, the core parts, the XML of every
// part, the relationships, then the checks of the document's kind. Damage of the container (a
// central directory that cannot be read, an entry encrypted or not to be inflated) is a finding;
// failures it does not turn into findings (the file's state cannot be learnt, memory runs out)
// leave it as EngineError (or a subclass) with a short text.
RepairReport analyze_document(const std::string& source, const LogCallback& log = nullptr);

// The sentence that ends a finding's message where the salvage can do more than the standard
// repair (a damaged directory, a package cut short). The salvage's own report leaves it out.
inline constexpr const char* SALVAGE_ADVICE =
    " Spróbuj ocalić dane (naprawa z ocaleniem danych, ostrevo-cli repair --salvage).";

// The message without SALVAGE_ADVICE at its end (and, where the advice followed a reason with
// no full stop of its own, without the stop put before it).
std::string without_salvage_advice(const std::string& message);

// The message of the finding ZIP_DAMAGED, "Uszkodzony kontener ZIP: {reason}", `reason` being the
// reader's text. With `point_to_salvage` it sends the user on to the salvage, which reads the
// entries without the central directory.
std::string damaged_container_message(const std::string& reason, bool point_to_salvage);

class PassListener;

// The same analysis with `listener` hearing the package's reads (package.h). An entry that is
// no XML part and whose stored bytes `known` vouches for is read through without being
// inflated again (ZipEntryStream::confirm_stored). A `kind` ("EXCEL", "WORD") analyses the
// file as a document of that kind whatever its name ends with; empty, the name decides.
// `scans` holds passes made over parts whose stored bytes the file holds as they were
// (KnownScans): a part they prove the same is neither inflated nor parsed again. The listener is
// handed the passes that ended well once the analysis is done (PassListener::scanned).
struct KnownScan;
using KnownScans = std::unordered_map<std::string, KnownScan>;
RepairReport analyze_document(const std::string& source, const LogCallback& log, PassListener* listener,
                              const KnownStreams* known = nullptr, const std::string& kind = {},
                              KnownScans* scans = nullptr);

// The analysis' own pass over the XML part `name` whose content is `bytes` (scan_part_bytes with
// the analysis' collectors): what the analysis of a file holding those bytes takes as the part's
// pass when it is handed it as a KnownScan.
struct PartScan;
PartScan analysis_scan(const std::string& name, std::string_view bytes);

}  // namespace ostrevo
