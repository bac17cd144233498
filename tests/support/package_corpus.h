// A set of packages built in code: sound workbooks and documents, and damaged variants of every
// kind the engine deals with (container, XML, worksheet structures, counts, relationships).
// The property tests repair each of them; the fuzzing seeds are made from them.
#pragma once

#include <string>
#include <vector>

namespace ostrevo::test {

struct CorpusPackage
{
    std::string label;   // a short name without blanks, usable as a file name
    std::string suffix;  // ".xlsx" or ".docx"
    std::string bytes;
};

std::vector<CorpusPackage> package_corpus();

// A sound workbook whose sheet, stored, declares close to 4 GiB stored and unpacked in its
// directory record.
std::string forged_size_workbook();

// Single XML parts, each labelled with the part name it is meant to stand for.
struct CorpusPart
{
    std::string label;
    std::string name;
    std::string content;
};

std::vector<CorpusPart> part_corpus();

}  // namespace ostrevo::test
