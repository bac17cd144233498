// The open package that the analysis hands to every check: the archive, its distinct names,
// and a memo of per-part results that the analysis' single parse of each part has computed.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/report.h"
#include "engine/xml_policy.h"
#include "engine/zip_reader.h"

namespace ostrevo {

// Checks whose per-part findings are computed from the tree that the well-formedness step
// parses anyway, so that large parts are parsed once per analysis.
enum class PartCheck {
    SheetStructure,
    SheetContent,
    WordTrackChanges,
};

using PartFindingsFn = std::function<void(const std::string& part, xmlNode* root, std::vector<Finding>& out)>;

class Package
{
  public:
    explicit Package(const std::string& path) : archive_(path) {}

    std::vector<std::string> entry_names() const { return archive_.names(); }

    // Reads the last entry of the name. Throws EntryReadError.
    std::string read(const std::string& name) { return archive_.read(name); }

    // Reads and parses the last entry of the name; nullopt when either fails.
    std::optional<ParsedXml> parse(const std::string& name);

    // The findings `check` yields for `part`: remembered ones when the analysis computed them
    // already, otherwise computed now by `compute` from a fresh parse. nullopt when the part
    // cannot be read or parsed.
    std::optional<std::vector<Finding>> part_findings(const std::string& part, PartCheck check,
                                                      const PartFindingsFn& compute);

    void remember(const std::string& part, PartCheck check, std::vector<Finding> findings);

  private:
    ZipArchive archive_;
    std::map<std::pair<std::string, PartCheck>, std::vector<Finding>> memo_;
};

}  // namespace ostrevo
