// The replay program of a fuzz target, in builds without libFuzzer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace quorvane::fuzz {

// Feeds each named file, or each entry of a named folder, to one_input in turn, and returns 0 once
// all are fed, whatever one_input returns.
int replay(int argc, char** argv, int (*one_input)(const std::uint8_t*, std::size_t)) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            // Only a folder's direct entries are taken, not those of its subfolders, in the order
            // the directory iterator yields them.
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                files.push_back(entry.path());
            }
        } else {
            files.push_back(arg);
        }
    }
    // With no arguments, usage goes to stderr and the exit status is 2.
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argc > 0 ? argv[0] : "replay");
        return 2;
    }
    for (const auto& path : files) {
        // The file is read whole in binary mode, so no newline translation changes the bytes.
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        one_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}

}  // namespace quorvane::fuzz
