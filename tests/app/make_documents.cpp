// Writes the small documents the screenshots show into the folder given as the argument:
// Raport.xlsx (damaged, repairable), Umowa.docx (sound), Zestawienie.xlsx (sound) and
// Faktury.xlsx (without its package relationships: its repaired copy still has critical problems)
// and Sprzedaz.xlsx (cut short inside a sheet: only the salvage writes a copy of it).
#include <filesystem>
#include <iostream>

#include "tests/app/documents.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_documents FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    using namespace ostrevo::test;
    write_file(folder / "Raport.xlsx", damaged_workbook());
    write_file(folder / "Umowa.docx", sound_document_bytes());
    write_file(folder / "Zestawienie.xlsx", sound_workbook_bytes());
    write_file(folder / "Faktury.xlsx", workbook_without_package_rels());
    write_file(folder / "Sprzedaz.xlsx", truncated_sales_workbook());
    return 0;
}
