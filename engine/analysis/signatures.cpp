// Digital signatures: which entries are signature parts, what their manifests cover, and the
// analysis' note of a signed document.
#include "engine/analysis/signatures.h"

#include "engine/xml/xml_policy.h"

#include "engine/analysis/relationships.h"

namespace ostrevo {

namespace {

constexpr const char* NS_XML_SIGNATURE = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view SIGNATURES_FOLDER = "_xmlsignatures/";

// The Reference URIs that name parts, as part names.
class ReferenceReader : public XmlStreamHandler
{
  public:
    std::set<std::string> parts;

    void start_element(const XmlStartTag& tag) override
    {
        // The namespace is compared too, so a `Reference` of another vocabulary adds nothing.
        if (!tag.is(NS_XML_SIGNATURE, "Reference")) return;
        const std::optional<std::string> uri = tag.attr("URI");
        // "#idPackageObject" and the like point inside the signature itself.
        if (!uri || uri->empty() || (*uri)[0] != '/') return;
        // The query goes before percent-decoding, so an encoded question mark in a part name isn't
        // taken for its start. "/xl/workbook.xml?ContentType=x" becomes "/xl/workbook.xml", then
        // "xl/workbook.xml". Without a '?', `find` gives npos and the whole URI stays.
        const std::string path = uri->substr(0, uri->find('?'));
        const size_t start = path.find_first_not_of('/');
        // A URI of slashes alone names no part and is left out.
        if (start != std::string::npos) parts.insert(percent_decoded(path.substr(start)));
    }
    void end_element(int) override {}
};

}  // namespace

bool is_signature_entry(const std::string& name)
{
    // The size test rejects the bare folder name and comes first, so `back()` never sees an empty
    // string. Only the entry's side is lowered, so SIGNATURES_FOLDER must stay in lower case.
    return name.size() > SIGNATURES_FOLDER.size() && name.back() != '/' &&
           ascii_lower(name.substr(0, SIGNATURES_FOLDER.size())) == SIGNATURES_FOLDER;
}

bool is_signature_part(const std::string& name)
{
    return is_signature_entry(name) && _is_xml_part(name) && !is_relationship_part(name);
}

std::optional<std::set<std::string>> signed_parts_of(XmlByteSource& signature)
{
    ReferenceReader reader;
    try {
        _stream_xml(signature, reader);
    } catch (const XmlParseError&) {
        // References read before the error are dropped with the reader, so a caller never takes a
        // partial set for the full one.
        return std::nullopt;
    }
    return std::move(reader.parts);
}

void _analyze_signatures(const NameSet& names, RepairReport& report)
{
    for (const std::string& name : names)
        if (is_signature_entry(name)) {
            report.findings.push_back({"INFO", "DIGITAL_SIGNATURE",
                                       "Dokument jest podpisany cyfrowo; jeśli naprawa zmieni podpisane "
                                       "części, podpis nie obejmie naprawionej kopii.",
                                       name, false});
            // One note stands for the whole package, however many signature entries it has.
            return;
        }
}

}  // namespace ostrevo
