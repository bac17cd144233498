/*
 * Gives the exporters parts as byte streams and hides the change from reading by directory to
 * reading by salvage. ExportPackage::pass runs a callback over a part and may run it twice;
 * read_relationships and pass_part build on it by streaming XML and keeping what came before a
 * syntax error. export_part adds the output file and repeats the pass when the chosen name is
 * taken. Callbacks must therefore build their state anew on each call.
 */
#include "engine/export/export_package.h"

#include <utility>

#include "engine/analysis/relationships.h"
#include "engine/platform/engine_error.h"
#include "engine/repair/part_bytes.h"
#include "engine/salvage/salvage.h"
#include "engine/zip/entry_copy.h"
#include "engine/zip/zip_reader.h"
#include "engine/xml/xml_policy.h"
#include "engine/zip/zip_scan.h"

namespace ostrevo {

ExportPackage::ExportPackage(std::string path) : path_(std::move(path))
{
    std::shared_ptr<SourceArchive> archive;
    try {
        // Only a DirectoryError leads to the salvage here; other exceptions leave the constructor.
        archive = std::make_shared<SourceArchive>(path_);
    } catch (const DirectoryError&) {
        salvage();
        return;
    }
    const std::vector<ZipEntry>& entries = archive->archive().entries();
    for (const std::string& name : archive->archive().names()) {
        // A name that occurs more than once stands for its last entry: with entries 2 and 5 of the
        // same name, 5 is used.
        const size_t index = archive->archive().last_index_of(name);
        SourcePart part;
        // Each part shares ownership of the archive, which therefore outlives this constructor for
        // as long as parts_ refers to it.
        part.from = archive;
        part.index = index;
        part.crc = entries[index].crc;
        part.size = entries[index].size;
        parts_.set_source(name, std::move(part));
    }
}

void ExportPackage::salvage()
{
    ZipScan scan = scan_zip(path_);
    RepairReport ignored;
    ScannedParts read = read_scanned_parts(scan, ignored, nullptr);
    // Replaces the whole part list, not just the entry that failed, so a name seen earlier may be
    // gone and a part may now be a cut one. Callers have to ask has() and cut() again.
    parts_ = std::move(read.parts);
    cut_ = std::move(read.cut);
    salvaged_ = true;
    if (parts_.names().empty()) throw EngineError("W pliku nie ma części, które dałoby się odczytać");
}

bool ExportPackage::pass(const std::string& name, const std::function<void(XmlByteSource&)>& read)
{
    try {
        PartBytes bytes(parts_, name);
        read(bytes);
        return true;
    } catch (const EntryReadError&) {
        // A package that is already salvaged has no further reading to fall back on. Otherwise
        // control falls through to the salvage and one second attempt. Only EntryReadError is
        // handled; anything else `read` throws goes to the caller.
        if (salvaged_) return false;
    }
    salvage();
    if (!parts_.contains(name)) return false;
    try {
        PartBytes bytes(parts_, name);
        read(bytes);
        return true;
    } catch (const EntryReadError&) {
        return false;
    }
}

namespace {

class RelationshipReader : public XmlStreamHandler
{
  public:
    explicit RelationshipReader(std::string rels_part) : rels_part_(std::move(rels_part)) {}
    std::vector<PackageRelationship> found;

    void start_element(const XmlStartTag& tag) override
    {
        // Only direct children of the root count, and one lacking Id, Type or Target is dropped.
        if (tag.depth != 1 || tag.local != "Relationship") return;
        const std::optional<std::string> id = tag.attr("Id");
        const std::optional<std::string> type = tag.attr("Type");
        const std::optional<std::string> target = tag.attr("Target");
        if (!id || !type || !target) return;
        const std::optional<std::string> mode = tag.attr("TargetMode");
        const bool external = mode && *mode == "External";
        // An external target names no part, so it is left empty, which makes target_of_type pass
        // over it.
        found.push_back({*id, *type, external ? "" : _normalize_rel_target(rels_part_, *target)});
    }
    void end_element(int) override {}

  private:
    std::string rels_part_;
};

}  // namespace

std::vector<PackageRelationship> read_relationships(ExportPackage& package, const std::string& rels_part)
{
    if (!package.has(rels_part)) return {};
    std::vector<PackageRelationship> found;
    package.pass(rels_part, [&](XmlByteSource& bytes) {
        RelationshipReader reader(rels_part);
        try {
            _stream_xml(bytes, reader);
        } catch (const XmlParseError&) {
        }
        // Reached after a clean end and after a syntax error, but not when an entry fails to read,
        // since that exception goes on to pass(). Assigning rather than appending keeps a second
        // attempt from doubling the list.
        found = std::move(reader.found);
    });
    return found;
}

PartPass pass_part(ExportPackage& package, const std::string& part, const std::function<ExportHandler&()>& start)
{
    bool broke = false;
    const bool ran = package.has(part) && package.pass(part, [&](XmlByteSource& bytes) {
        ExportHandler& handler = start();
        broke = false;
        try {
            _stream_xml(bytes, handler);
        } catch (const XmlParseError&) {
            broke = true;
        }
        // Runs after a syntax error too, so that a handler can write out what it still holds.
        handler.finish();
    });
    if (!ran) return PartPass::lost;
    // cut() is asked only after the pass, which may itself have switched to the salvage. A part
    // whose kept start happens to parse without error still counts as cut this way.
    return broke || package.cut(part) ? PartPass::cut : PartPass::whole;
}

std::optional<ExportedFile> export_part(ExportPackage& package, const std::string& part, const std::string& folder,
                                        const std::string& stem, const std::string& suffix,
                                        const std::function<std::unique_ptr<ExportHandler>(OutputFile&)>& make,
                                        ExportResult& result, const LogCallback& log)
{
    for (;;) {
        std::unique_ptr<OutputFile> out;
        // Declared after `out` so that it is destroyed first: a handler such as TextWriter keeps a
        // reference to the file.
        std::unique_ptr<ExportHandler> handler;
        const PartPass read = pass_part(package, part, [&]() -> ExportHandler& {
            out = std::make_unique<OutputFile>(folder, stem, suffix);
            handler = make(*out);
            return *handler;
        });
        if (read == PartPass::lost) {
            result.lost.push_back({ExportLossType::part_lost, part});
            return std::nullopt;
        }
        // When no path comes back, the loop streams the whole part again into a new OutputFile.
        const std::optional<std::string> path = out->commit();
        if (!path) continue;  // the name was taken meanwhile: the next free one
        // Recorded only after the commit, so that repeating the pass for a taken name does not
        // list the same loss twice.
        if (read == PartPass::cut) result.lost.push_back({ExportLossType::part_cut, part});
        _log(log, "Zapisano: " + *path);
        ExportedFile file;
        file.path = *path;
        // The counts come from the handler of the last attempt, so rows of an abandoned one are
        // not added.
        file.rows = handler->rows;
        file.cells = handler->cells;
        return file;
    }
}

std::optional<std::string> target_of_type(const std::vector<PackageRelationship>& rels, const std::string& type_tail)
{
    // The size test comes first because the unsigned subtraction would wrap for a type shorter
    // than the tail. With a type of 40 characters and a tail of 15, the comparison starts at 25.
    for (const PackageRelationship& r : rels)
        if (r.type.size() >= type_tail.size() &&
            r.type.compare(r.type.size() - type_tail.size(), type_tail.size(), type_tail) == 0 && !r.target.empty())
            return r.target;
    return std::nullopt;
}

}  // namespace ostrevo
