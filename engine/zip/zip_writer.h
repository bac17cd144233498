// Writes a PartMap as a new ZIP package.
#pragma once

#include <string>

#include "engine/zip/part_map.h"
#include "engine/zip/zip_reader.h"

namespace ostrevo {

// Creates `path` as a new file (never replacing an existing one) holding every entry of
// `parts` in map order, deflated at level 6 (a stored entry copied from the source stays
// stored), stamped with the local time of writing; names
// that are not ASCII are stored as UTF-8 with flag bit 11, names ending in "/" as folders.
// Throws EngineError with a short text naming the file, NameTakenError when something took
// the name while the file was written. `copied`, when given, receives the CRC-32 of the stored
// bytes of each part written with the deflate stream of its source as it was.
void write_package(const PartMap& parts, const std::string& path, KnownStreams* copied = nullptr);

}  // namespace ostrevo
