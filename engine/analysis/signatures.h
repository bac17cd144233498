// Digital signatures of a package: its signature parts, the parts their manifests cover, and
// the analysis' note that a document is signed.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "engine/report.h"
#include "engine/xml/xml_stream.h"

namespace ostrevo {

// True for an entry under "_xmlsignatures/", letter case aside, that is no folder entry.
bool is_signature_entry(const std::string& name);

// True for a signature part: an XML entry under "_xmlsignatures/" that is no relationship part.
bool is_signature_part(const std::string& name);

// The parts whose references a signature part's bytes name: the URI of every Reference element
// of the signature's namespace that names a part ("/xl/workbook.xml?ContentType=…" gives
// "xl/workbook.xml"). Nullopt when the bytes do not parse.
std::optional<std::set<std::string>> signed_parts_of(XmlByteSource& signature);

// The note DIGITAL_SIGNATURE, naming the first signature entry, for a package that has one.
void _analyze_signatures(const NameSet& names, RepairReport& report);

}  // namespace ostrevo
