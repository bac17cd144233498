// The open package that the analysis hands to every check: the archive, its entries read in
// pieces, and the results of one streaming pass over each XML part, gathered by the collectors
// that whoever opens the package asks for (the analysis' registry of checks, part_checks.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/report.h"
#include "engine/xml/xml_stream.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

// The checks that look inside parts, each with what it gathers during the pass over a part.
enum class PartCheck {
    Relationships,
    SheetStructure,
    SheetContent,
    Styles,
    Table,
    Workbook,
    WordTrackChanges,
};

// Gathers, during the pass over one part, what one check needs of it.
class PartCollector : public XmlStreamHandler
{
  public:
    // Called once the pass has ended well, to give back memory that only the pass needed.
    virtual void finish() {}
};

// What one pass over an XML part left: the failure that made it unreadable or unparsable
// (empty when it was read and parsed), and, only when it succeeded, the collectors of the
// checks that look inside it.
using PartCollectors = std::vector<std::pair<PartCheck, std::unique_ptr<PartCollector>>>;

// Gives the collectors that look inside a part of that name.
using CollectorFactory = std::function<PartCollectors(const std::string& part)>;

struct PartScan
{
    std::string failure_kind;
    PartCollectors collected;

    bool ok() const { return failure_kind.empty(); }
    const PartCollector* find(PartCheck check) const;
};

class Package
{
  public:
    // Opens the archive; each XML part's pass feeds the collectors `collectors` gives for it.
    Package(const std::string& path, CollectorFactory collectors)
        : archive_(path), collectors_(std::move(collectors))
    {
    }

    std::vector<std::string> entry_names() const { return archive_.names(); }

    // Reads the last entry of the name to its end in pieces, through its CRC-32; for an XML
    // part this is its pass. Throws EntryReadError; the outcome of an XML part is kept.
    void read_through(const std::string& name);

    // The pass over the last entry of the name, made once per package and kept.
    const PartScan& scan(const std::string& name);

    // The collector of `check` for the part, or nullptr when the part cannot be read or parsed.
    template <typename T>
    const T* collected(const std::string& part, PartCheck check)
    {
        return static_cast<const T*>(scan(part).find(check));
    }

  private:
    PartScan& run_pass(const std::string& name, bool rethrow_read_failure);

    ZipArchive archive_;
    CollectorFactory collectors_;
    std::unordered_map<std::string, PartScan> scans_;
};

}  // namespace ostrevo
