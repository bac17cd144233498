#include "tests/support/compound_file.h"

#include <algorithm>
#include <cstdint>

namespace ostrevo::test {

namespace {

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr size_t kSector = 512;

void put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& s, size_t at, uint32_t v)
{
    put16(s, at, static_cast<uint16_t>(v & 0xFFFF));
    put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

// One 128-byte directory entry: the name in UTF-16LE with its terminator, the type (5 the root,
// 2 a stream), no siblings but the next entry, the root's child the first stream.
std::string entry(const std::string& name, uint8_t type, uint32_t right, uint32_t child)
{
    std::string e(128, '\0');
    for (size_t i = 0; i < name.size() && i < 31; ++i) put16(e, 2 * i, static_cast<unsigned char>(name[i]));
    put16(e, 0x40, static_cast<uint16_t>(2 * (std::min<size_t>(name.size(), 31) + 1)));
    e[0x42] = static_cast<char>(type);
    e[0x43] = 1;  // black
    put32(e, 0x44, kFree);
    put32(e, 0x48, right);
    put32(e, 0x4C, child);
    put32(e, 0x74, kEndOfChain);
    return e;
}

}  // namespace

std::string build_compound(const std::vector<std::string>& streams, const CompoundOptions& options)
{
    std::string directory = entry("Root Entry", 5, kFree, streams.empty() ? kFree : 1);
    for (size_t i = 0; i < streams.size(); ++i)
        directory +=
            entry(streams[i], 2, i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : kFree, kFree);
    while (directory.size() % kSector) directory += entry("", 0, kFree, kFree);
    const uint32_t dir_sectors = static_cast<uint32_t>(directory.size() / kSector);

    std::string header(kSector, '\0');
    header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    put16(header, 0x18, 0x3E);
    put16(header, 0x1A, 3);
    put16(header, 0x1C, 0xFFFE);
    put16(header, 0x1E, 9);
    put16(header, 0x20, 6);
    put32(header, 0x2C, 1);                                      // one allocation sector, sector 0
    put32(header, 0x30, options.directory_past_end ? 4000 : 1);  // the directory from sector 1
    put32(header, 0x38, 4096);
    put32(header, 0x3C, kEndOfChain);
    put32(header, 0x44, kEndOfChain);
    for (size_t i = 0; i < 109; ++i) put32(header, 0x4C + 4 * i, i == 0 ? 0 : kFree);

    std::string fat(kSector, '\xFF');
    put32(fat, 0, kFatSector);
    for (uint32_t s = 1; s <= dir_sectors; ++s)
        put32(fat, 4 * s, s < dir_sectors ? s + 1 : options.directory_loop ? 1 : kEndOfChain);
    return header + fat + directory;
}

}  // namespace ostrevo::test
