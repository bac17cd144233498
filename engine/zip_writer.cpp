// Placeholder until the writer lands.
#include "engine/zip_writer.h"

#include "engine/report.h"

namespace ostrevo {
void write_package(const PartMap&, const std::string& path) { throw EngineError("Zapis nieobsługiwany: " + path); }
}  // namespace ostrevo
