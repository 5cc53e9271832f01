// What the fuzz targets share: reading choices from the front of an input,
// a file built from an input with markers and near misses planted in it, a
// plain reference scan written here apart from the tool's scanner, and the
// replay program that plain builds make of each target.
//
// Each target is built twice: with -fsanitize=fuzzer as a libFuzzer target
// (QUORVANE_LIBFUZZER), and without as a replay program that runs every
// file named on its command line (or found in a folder named there) once,
// so that CTest runs each seed corpus through the same checks.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "demo_patcher/scan/marker_scan.h"

namespace quorvane::fuzz {

// Ends the run, naming what went wrong; libFuzzer saves the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Takes numbers from the front of the input; zeros once it runs out.
class input_reader {
public:
    input_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    unsigned take() { return used_ == size_ ? 0U : data_[used_++]; }
    unsigned take16() { return take() << 8U | take(); }
    std::uint64_t take64() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value = value << 8U | take();
        }
        return value;
    }
    [[nodiscard]] std::string rest() const {
        return {reinterpret_cast<const char*>(data_) + used_, size_ - used_};
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

struct hit {
    std::uint64_t offset;
    int kind;  // 0: command menu, 1: scoreboard
    bool operator==(const hit&) const = default;
};

inline int kind_of(const marker_rule& rule) {
    return rule.kind == marker_kind::command_menu ? 0 : 1;
}

// The plain reference: at each "+" whose eleven bytes fit, the two markers
// compared byte by byte.
inline std::vector<hit> reference_scan(std::string_view file) {
    std::vector<hit> hits;
    for (std::size_t i = 0; i + 11 <= file.size(); ++i) {
        if (file[i] != '+') {
            continue;
        }
        const std::string_view here = file.substr(i, 11);
        if (here == "+commandmen") {
            hits.push_back({i, 0});
        } else if (here == "+showscores") {
            hits.push_back({i, 1});
        }
    }
    return hits;
}

using namespace std::string_view_literals;

// Markers, markers with more after them, and near misses of each kind.
inline constexpr std::array pieces{"+commandmen"sv, "+showscores"sv,   "+commandmenu"sv,
                                   "-showscores"sv, "+sh0wscores"sv,   "+c0mmandmen"sv,
                                   "+showscore"sv,  "+SHOWSCORES"sv,   "++showscores"sv,
                                   "+commandme"sv,  "+show\0scores"sv, "+"sv};

// A file made from an input: up to seven pieces planted at places the input
// chooses in the rest of it. `starts` gets where each piece went.
inline std::string planted_file(input_reader& input, std::vector<std::size_t>& starts) {
    const unsigned plants = input.take() % 8;
    std::vector<std::pair<unsigned, unsigned>> planned;
    for (unsigned i = 0; i < plants; ++i) {
        const unsigned at = input.take16();
        planned.emplace_back(at, input.take() % pieces.size());
    }
    std::string file = input.rest();
    for (const auto& [at, piece] : planned) {
        const std::size_t pos = file.empty() ? 0 : at % (file.size() + 1);
        file.insert(pos, pieces[piece].data(), pieces[piece].size());
        starts.push_back(pos);
    }
    return file;
}

// The replay program's work: each file named, or in a folder named, once.
int replay(int argc, char** argv, int (*one_input)(const std::uint8_t*, std::size_t));

}  // namespace quorvane::fuzz

// QUORVANE_FUZZ_TARGET(one_input), after the target's
// `int one_input(const std::uint8_t*, std::size_t)`: libFuzzer's entry
// point, and in a build without libFuzzer the replay program's main().
#ifdef QUORVANE_LIBFUZZER
#define QUORVANE_FUZZ_REPLAY_MAIN(function)
#else
#define QUORVANE_FUZZ_REPLAY_MAIN(function) \
    int main(int argc, char** argv) { return quorvane::fuzz::replay(argc, argv, function); }
#endif
#define QUORVANE_FUZZ_TARGET(function)                                                  \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        return function(data, size);                                                    \
    }                                                                                   \
    QUORVANE_FUZZ_REPLAY_MAIN(LLVMFuzzerTestOneInput)
