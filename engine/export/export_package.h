// The package as the export reads it: every entry that reads whole, left in the file until it
// is read; when the directory cannot be read or an entry fails, the salvage's reading of the
// whole file instead, with the sound start of cut parts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/export/export.h"
#include "engine/export/output_file.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/part_map.h"

namespace ostrevo {

class ExportPackage
{
  public:
    // Opens the package at `path`. Throws EngineError when the file holds nothing readable.
    explicit ExportPackage(std::string path);

    bool salvaged() const { return salvaged_; }
    bool has(const std::string& name) const { return parts_.contains(name); }
    std::vector<std::string> names() const { return parts_.names(); }
    // True when only the start of the part could be kept.
    bool cut(const std::string& name) const { return cut_.count(name) != 0; }

    // One pass of `read` over the bytes of the part, which must be present. An entry that fails
    // to read turns the package into the salvage's reading and the pass runs again from the
    // start over what that kept (when it kept the part; otherwise false). `read` starts afresh
    // each time. True when a pass ran to its end.
    bool pass(const std::string& name, const std::function<void(XmlByteSource&)>& read);

  private:
    void salvage();

    std::string path_;
    PartMap parts_;
    std::set<std::string> cut_;
    bool salvaged_ = false;
};

// A relationship of a relationship part: its id, type and target resolved to a part name
// (empty for an external one).
struct PackageRelationship
{
    std::string id;
    std::string type;
    std::string target;
};

// The relationships of `rels_part`, those before its damage when it breaks off; none when it is
// absent or unreadable.
std::vector<PackageRelationship> read_relationships(ExportPackage& package, const std::string& rels_part);

// The target of the first relationship whose type ends in `type_tail` ("/officeDocument").
std::optional<std::string> target_of_type(const std::vector<PackageRelationship>& rels, const std::string& type_tail);

// A pass that writes a part's data out: it is told when the pass ended, well or not, and
// counts what it wrote.
class ExportHandler : public XmlStreamHandler
{
  public:
    virtual void finish() = 0;
    uint64_t rows = 0;
    uint64_t cells = 0;
};

// How a pass over a part went: it could not be read at all, it read to its end, or it broke off
// (or only its start was kept).
enum class PartPass { lost, whole, cut };

// Streams the part through the handler `start` gives for each attempt (a failed entry makes the
// package read again as the salvage reads it, and the pass start afresh), then tells the handler
// that the pass ended.
PartPass pass_part(ExportPackage& package, const std::string& part, const std::function<ExportHandler&()>& start);

// Writes the part through the handler `make` gives for each attempt into a new file
// "{stem}{suffix}" in `folder` and returns it; nullopt, with a loss, when the part cannot be
// read at all. A part that breaks off gives what came before, with a loss.
std::optional<ExportedFile> export_part(ExportPackage& package, const std::string& part, const std::string& folder,
                                        const std::string& stem, const std::string& suffix,
                                        const std::function<std::unique_ptr<ExportHandler>(OutputFile&)>& make,
                                        ExportResult& result, const LogCallback& log);

}  // namespace ostrevo
