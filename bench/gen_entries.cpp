// Writes a package of many small stored entries, for timing how the reader finds entries by
// name: the analysis reads every entry through its name, so its time must follow the count.
//
//   gen_entries OUTPUT COUNT
//
// The output file must not exist yet.
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_entries OUTPUT COUNT\n");
        return 2;
    }
    const long count = std::atol(argv[2]);
    if (count < 1 || count > 60000000) {
        std::fprintf(stderr, "gen_entries: COUNT must lie between 1 and 60000000\n");
        return 2;
    }
    int err = 0;
    zip_t* za = zip_open(argv[1], ZIP_CREATE | ZIP_EXCL, &err);
    if (!za) {
        std::fprintf(stderr, "gen_entries: %s: cannot create (libzip error %d)\n", argv[1], err);
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        const std::string name = "d/" + std::to_string(1000000 + i);
        zip_source_t* src = zip_source_buffer(za, nullptr, 0, 0);
        const zip_int64_t at = src ? zip_file_add(za, name.c_str(), src, 0) : -1;
        if (at < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0) != 0) {
            std::fprintf(stderr, "gen_entries: %s: %s\n", name.c_str(), zip_strerror(za));
            return 1;
        }
    }
    if (zip_close(za) != 0) {
        std::fprintf(stderr, "gen_entries: %s: %s\n", argv[1], zip_strerror(za));
        return 1;
    }
    return 0;
}
