// The standard repair as the driver's run: the package read from the entries of the source that
// read whole, with what the analysis of the source learnt of them; the XML recovery and the
// Excel repairs, sharing one cache of plans and trees; the relationship repair, and the sheet
// entries and other references it leaves without a relationship.
#include "engine/repair/repair_pipeline.h"

#include <memory>
#include <string>

#include "engine/analysis/analysis.h"
#include "engine/analysis/file_kind.h"
#include "engine/repair/count_repair.h"
#include "engine/repair/dangling_references.h"
#include "engine/repair/part_plan_cache.h"
#include "engine/repair/relationship_pruning.h"
#include "engine/repair/repair_driver.h"
#include "engine/repair/sheet_list.h"
#include "engine/repair/source_parts.h"
#include "engine/repair/structure_repair.h"
#include "engine/repair/worksheet_repairs.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

RepairReport repair_document(const std::string& source, const std::string& output, const LogCallback& log)
{
    // The repair learns from the analysis' reads which entries read whole and what the pass
    // over each XML part found, so that it reads again only what it edits.
    SourceReads reads;
    std::shared_ptr<SourceArchive> archive;
    // The plans and count results the cache hands from step to step serve the Excel steps only;
    // what it keeps of the parts written serves the copy's analysis.
    PartPlanCache cache;
    cache.pack_when_final = true;
    cache.scan_when_packed = true;

    RepairRun run;
    run.analyse = [&](const std::string& source, const LogCallback& log) {
        return analyze_document(source, log, &reads);
    };
    // Without its central directory the package cannot be listed, so the standard repair has
    // nothing to rebuild; the line says why and points to the salvage, as the finding does.
    run.has_package = [](const std::string&, const RepairReport& report) {
        return kind_rebuildable(report, Rebuild::repair) && !has_finding(report, "ZIP_DAMAGED");
    };
    run.why_no_package = [](const RepairReport& report) {
        for (const Finding& f : report.findings)
            if (f.code == "ZIP_DAMAGED") return f.message;
        return std::string();
    };
    run.read = [&](const std::string& source, RepairReport& report, const LogCallback& log) {
        archive = std::make_shared<SourceArchive>(source);
        return read_source_parts(archive, reads, report, log);
    };
    run.steps = {
        [&](PartMap& parts, RepairReport& report, const LogCallback& log) {
            recover_xml_parts(parts, reads, report, log, cache);
            pack_final_parts(parts, report.kind, cache);
            if (report.kind == "EXCEL") {
                repair_excel_parts(parts, report, log, &cache);
                repair_count_attributes(parts, report, log, &cache);
            }
        },
        unload_unchanged_parts,
        repair_structural_parts,
        _repair_relationships,
        [](PartMap& parts, RepairReport& report, const LogCallback& log) {
            if (report.kind == "EXCEL") drop_sheets_without_part(parts, report, log);
            drop_lost_relationship_references(parts, report, log);
        },
        unload_unchanged_parts,
    };
    run.known_scans = [&](const PartMap& parts, const KnownStreams& copied) {
        KnownScans scans;
        for (const auto& [name, stored_crc] : copied) {
            const SourcePart* from = parts.source_of(name);
            if (!from) continue;
            if (std::optional<PartScan> scan = reads.take_scan(from->index))
                scans.emplace(name, KnownScan{stored_crc, std::move(*scan)});
        }
        // A part deflated once final and read then: the copy's analysis takes the pass when the
        // stream written is the one deflated then.
        for (auto& [name, scan] : cache.written)
            if (parts.is_packed(name)) scans.insert_or_assign(name, std::move(scan));
        return scans;
    };
    run.release = [&] {
        archive.reset();
        reads = SourceReads();
        cache = PartPlanCache();
    };
    run.saved_line = [](const std::string& name, const RepairReport&) {
        return "Zapisano naprawiony plik: " + name;
    };
    return run_repair(source, output, log, run);
}

}  // namespace ostrevo
