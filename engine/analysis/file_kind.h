// What a file is, told from its bytes: for a file that is no ZIP package, an empty or zeroed
// file, a package cut short, a compound file (encrypted document, older binary workbook or
// document), a PDF, RTF, HTML or plain text file, a mail attachment saved still encoded; for a
// ZIP package, another kind of document than its suffix says. Each verdict is one finding whose
// code starts with FILE_ and whose message says, in plain words, what the user can do.
//
// Only what a verdict needs is read: the head and the tail of the file, a few blocks between
// them, and of a compound file its header, its directory and the allocation sectors that chain
// the directory. A large file is never read whole here.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "engine/report.h"

namespace ostrevo {

// The verdict for a file without a ZIP end record, for a document of the report's `kind`
// ("EXCEL" or "WORD"): an INFO finding that goes after NOT_OOXML_ZIP, or nullopt when the file
// is none of the kinds known (or cannot be read).
std::optional<Finding> unzipped_file_kind(const std::string& path, const std::string& kind);

// The verdict for a ZIP package at `path` whose entries are `names`, when it is another kind of
// document than a package of `kind`: an OpenDocument file, a binary workbook, a presentation, or
// a workbook and a text document under each other's suffix. An ERROR finding that stands alone
// in the report; nullopt when the package holds the main part of its kind or is none of these.
std::optional<Finding> package_file_kind(const std::string& path, const std::set<std::string>& names,
                                         const std::string& kind);

// The two repairs.
enum class Rebuild { repair, salvage };

// Whether a repair of that sort may rebuild the document the analysis `report` is of. The
// standard repair needs a ZIP package of the right kind; the salvage also goes on for a package
// cut short or zeroed and for an encoded attachment, which it decodes, but rebuilds no document
// of another kind, since it would write an empty document in its place.
bool kind_rebuildable(const RepairReport& report, Rebuild by);

// The most text of an encoded attachment the salvage decodes.
inline constexpr uint64_t kAttachmentLimit = uint64_t(512) << 20;

// The bytes of the mail attachment saved as base64 text at `path`: its MIME headers skipped,
// line breaks ignored, decoded up to a boundary line or the end. Nullopt when the file is larger
// than `limit`, cannot be read, or holds no such text.
std::optional<std::string> decode_encoded_attachment(const std::string& path,
                                                     uint64_t limit = kAttachmentLimit);

}  // namespace ostrevo
