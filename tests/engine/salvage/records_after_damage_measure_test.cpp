// A measurement, not a check: with OSTREVO_SAMPLES naming a folder of sound documents, damages
// the compressed data of the largest sheet or the main document of each large one at random
// (1, 10 or 100 flipped bits anywhere, 1 bit in the first 4 KiB, or 4 KiB zeroed), salvages it
// and prints, by kind of damage, how many records the copies keep ahead of the first one the
// action of unconfirmed records names and differ from the original's record of that row number
// or in that place (none should), and how many they keep from the named one on, in the kept start
// and behind the damage, with how many of those differ. Without the variable it is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/xml/xml_policy.h"
#include "tests/engine/salvage/salvage_support.h"

using namespace ostrevo;
using namespace ostrevo::test;

namespace {

// The cells of each row of a sheet, by row number.
std::map<long long, std::vector<std::string>> rows_of(const std::string& sheet)
{
    std::map<long long, std::vector<std::string>> out;
    for (const std::string& c : cell_values(sheet)) {
        const size_t digits = c.find_first_of("0123456789");
        if (digits == std::string::npos) continue;
        out[std::stoll(c.substr(digits))].push_back(c);
    }
    return out;
}

// The paragraphs standing directly in a document's body, each as its markup.
std::vector<std::string> body_paragraphs(const std::string& doc)
{
    std::vector<std::string> out;
    try {
        ParsedXml parsed = _safe_xml(doc);
        for (xmlNode* body = parsed.root->children; body; body = body->next) {
            if (!is_element(body, NS_MAIN_WORD, "body")) continue;
            for (xmlNode* p = body->children; p; p = p->next) {
                if (!is_element(p, NS_MAIN_WORD, "p")) continue;
                xmlBufferPtr buf = xmlBufferCreate();
                xmlNodeDump(buf, parsed.doc.get(), p, 0, 0);
                out.emplace_back(reinterpret_cast<const char*>(xmlBufferContent(buf)));
                xmlBufferFree(buf);
            }
        }
    } catch (const XmlParseError&) {
    }
    return out;
}

// What the copies keep from the first record the action names: ahead of the damage, in the
// kept start, and behind the first record lost.
struct Tally
{
    int trials = 0;
    int with_records = 0;
    long long confirmed_differing = 0;  // records ahead of the first one named that differ
    long long ahead = 0;
    long long ahead_differing = 0;
    long long kept = 0;
    long long differing = 0;

    void count(bool behind, bool differs)
    {
        (behind ? kept : ahead) += 1;
        (behind ? differing : ahead_differing) += differs;
    }
    void add(const Tally& t)
    {
        trials += t.trials;
        with_records += t.with_records;
        confirmed_differing += t.confirmed_differing;
        ahead += t.ahead;
        ahead_differing += t.ahead_differing;
        kept += t.kept;
        differing += t.differing;
    }
};

}  // namespace

TEST(RecordsAfterDamageMeasure, RandomDamageInTheSamples)
{
    const char* folder = std::getenv("OSTREVO_SAMPLES");
    if (!folder) GTEST_SKIP() << "OSTREVO_SAMPLES names no folder of samples";
    const int trials = std::getenv("OSTREVO_TRIALS") ? std::atoi(std::getenv("OSTREVO_TRIALS")) : 20;
    std::mt19937_64 random(20270103);
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().extension() == ".xlsx" || e.path().extension() == ".docx") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::map<std::string, Tally> totals;
    for (const auto& file : files) {
        Parts parts;
        {
            ZipArchive zip(file.string());
            for (size_t i = 0; i < zip.entries().size(); ++i)
                parts.emplace_back(zip.entries()[i].name, zip.read(i));
        }
        const bool word = file.extension() == ".docx";
        size_t k = parts.size();
        for (size_t i = 0; i < parts.size(); ++i) {
            const bool target = word ? parts[i].first == "word/document.xml"
                                     : parts[i].first.rfind("xl/worksheets/sheet", 0) == 0;
            if (target && (k == parts.size() || parts[i].second.size() > parts[k].second.size())) k = i;
        }
        // Only parts larger than a few deflate windows have records far enough behind a damage.
        if (k == parts.size() || parts[k].second.size() < 200000) continue;
        const std::string name = parts[k].first;
        const auto original_rows = rows_of(parts[k].second);
        const std::vector<std::string> original_paragraphs = body_paragraphs(parts[k].second);
        const std::string zip = build_zip(parts);
        const size_t data = data_of(zip, k, name);
        const size_t packed = (k + 1 < parts.size() ? local_header_at(zip, k + 1) : directory_at(zip)) - data;
        for (const char* kind : {"1 bit", "1 bit, first 4 KiB", "10 bits", "100 bits", "4 KiB zeroed"}) {
            Tally t;
            for (int n = 0; n < trials; ++n) {
                std::string damaged = zip;
                const std::string k_name = kind;
                if (k_name == "4 KiB zeroed") {
                    const size_t at = data + random() % (packed - 4096);
                    std::fill_n(damaged.begin() + static_cast<long>(at), 4096, '\0');
                } else if (k_name == "1 bit, first 4 KiB") {
                    damaged[data + random() % 4096] ^= char(1 << (random() % 8));
                } else {
                    const int bits = k_name == "1 bit" ? 1 : k_name == "10 bits" ? 10 : 100;
                    for (int b = 0; b < bits; ++b)
                        damaged[data + random() % packed] ^= char(1 << (random() % 8));
                }
                TempDir dir;
                RepairReport report;
                const Parts copy = salvage_bytes(dir, file.filename().string(), damaged, report);
                ++t.trials;
                if (std::getenv("OSTREVO_VERBOSE"))
                    for (const std::string& a : report.repaired_actions) std::printf("    %s\n", a.c_str());
                uint64_t first = 0;
                // A part kept whole with a checksum that does not match is unconfirmed from its start.
                for (const Action& a : report.actions)
                    if ((a.type == ActionType::unconfirmed_rows_kept ||
                         a.type == ActionType::unconfirmed_paragraphs_kept) &&
                        a.part == name)
                        first = std::stoull(a.details.at(0));
                    else if (a.type == ActionType::unconfirmed_part_kept && a.part == name)
                        first = 1;
                const std::string part = part_of(copy, name);
                if (first == 0) {
                    // Without records named, every record kept counts as confirmed.
                    first = std::numeric_limits<uint64_t>::max();
                } else {
                    ++t.with_records;
                }
                // A record lies behind the damage once an original one before it is missing.
                bool behind = false;
                if (!word) {
                    long long previous = 0;
                    for (const auto& [row, cells] : rows_of(part)) {
                        // The row the kept start ends in may keep only its first cells.
                        const auto it = original_rows.find(row);
                        const bool differs = it == original_rows.end() || cells.size() > it->second.size() ||
                                             !std::equal(cells.begin(), cells.end(), it->second.begin());
                        if (first != std::numeric_limits<uint64_t>::max() &&
                            row >= static_cast<long long>(first)) {
                            const auto next = original_rows.upper_bound(previous);
                            behind = behind || (next != original_rows.end() && next->first < row);
                            t.count(behind, differs);
                        } else {
                            t.confirmed_differing += differs;
                        }
                        previous = row;
                    }
                } else {
                    const std::vector<std::string> kept = body_paragraphs(part);
                    size_t at = 0;
                    for (size_t i = 0; i < kept.size(); ++i) {
                        size_t next = at;
                        while (next < original_paragraphs.size() && original_paragraphs[next] != kept[i])
                            ++next;
                        const bool differs = next == original_paragraphs.size();
                        if (i + 1 < first) {
                            t.confirmed_differing += differs;
                        } else {
                            behind = behind || (!differs && next > at);
                            t.count(behind, differs);
                        }
                        if (!differs) at = next + 1;
                    }
                }
            }
            std::printf(
                "%-40s %-18s trials %3d, with records %3d, differing before the first named %lld, ahead of "
                "the damage %6lld (differing %lld), behind it %7lld (differing %lld)\n",
                file.filename().string().c_str(), kind, t.trials, t.with_records, t.confirmed_differing,
                t.ahead, t.ahead_differing, t.kept, t.differing);
            totals[std::string(word ? "document " : "sheet ") + kind].add(t);
        }
    }
    for (const auto& [kind, t] : totals)
        std::printf(
            "TOTAL %-27s trials %4d, with records %4d, differing before the first named %lld, ahead %6lld "
            "(differing %lld), behind %8lld (differing %lld)\n",
            kind.c_str(), t.trials, t.with_records, t.confirmed_differing, t.ahead, t.ahead_differing, t.kept,
            t.differing);
}
