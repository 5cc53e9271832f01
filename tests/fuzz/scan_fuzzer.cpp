// Differential fuzzer for the scanner and the write path. Each input is
// turned into a file: its bytes, with markers and near misses planted at
// positions the input chooses. The file is streamed through stream_markers
// with several chunk sizes (1, sizes that put a read boundary inside a
// planted marker, and sizes the input picks) and scanned whole, by every
// scan method this processor can run; every result must equal a plain
// reference scan written here, independently of the tool. Then the tool's
// own window writer patches a copy in memory, with small reads so that
// windows and merged writes are many, and with the file cut short after a
// write the input picks: the bytes, the counts and every write are checked
// against the reference. Any difference aborts.
//
// Built with -fsanitize=fuzzer it is a libFuzzer target; built without, a
// replay program that runs every file named on its command line (or found
// in a folder named there) once, so plain CTest runs the seed corpus.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marker_scan.h"
#include "stale_bytes.h"
#include "window_writer.h"

namespace {

struct hit {
    std::uint64_t offset;
    int kind;  // 0: command menu, 1: scoreboard
    bool operator==(const hit&) const = default;
};

// The plain reference: look at every offset whose eleven bytes fit.
std::vector<hit> reference_scan(const std::string& file) {
    std::vector<hit> hits;
    for (std::size_t i = 0; i + 11 <= file.size(); ++i) {
        if (std::memcmp(file.data() + i, "+commandmen", 11) == 0) {
            hits.push_back({i, 0});
        } else if (std::memcmp(file.data() + i, "+showscores", 11) == 0) {
            hits.push_back({i, 1});
        }
    }
    return hits;
}

int kind_of(const quorvane::marker_rule& rule) {
    return rule.kind == quorvane::marker_kind::command_menu ? 0 : 1;
}

std::vector<hit> whole_scan(const std::string& file, quorvane::marker_finder find) {
    std::vector<hit> hits;
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(file.data()),
                                               file.size());
    std::array<quorvane::marker_match, 3> out{};  // small batches: many restarts
    for (std::size_t from = 0;;) {
        const std::size_t count = find(bytes, from, out);
        for (std::size_t i = 0; i < count; ++i) {
            hits.push_back({out[i].offset, kind_of(*out[i].rule)});
        }
        if (count < out.size()) {
            return hits;
        }
        from = out.back().offset + 1;
    }
}

// Reads of `chunk` bytes landing `read_at` bytes into a 64-byte-aligned
// buffer, with the carried-over bytes just before them.
std::vector<hit> streamed_scan(const std::string& file, std::size_t chunk, std::size_t read_at,
                               quorvane::marker_finder find) {
    std::vector<hit> hits;
    std::vector<unsigned char> storage;
    const std::span<unsigned char> buffer =
        quorvane::testing::aligned_part(storage, read_at + chunk);
    std::uint64_t next = 0;
    const auto read = [&](std::uint64_t offset, std::span<unsigned char> dest) {
        if (offset != next || offset + dest.size() > file.size() || dest.size() > chunk ||
            dest.data() != buffer.data() + read_at) {
            std::fprintf(stderr, "bad read at %llu of %zu bytes\n",
                         static_cast<unsigned long long>(offset), dest.size());
            std::abort();
        }
        std::memcpy(dest.data(), file.data() + offset, dest.size());
        quorvane::testing::fill_past(buffer, dest);
        next += dest.size();
        return std::optional<quorvane::io_error>{};
    };
    const auto on_match = [&](std::uint64_t offset, const quorvane::marker_rule& rule) {
        hits.push_back({offset, kind_of(rule)});
        return std::optional<quorvane::io_error>{};
    };
    if (quorvane::stream_markers(file.size(), buffer, read_at, read, on_match, find) ||
        next != file.size()) {
        std::fprintf(stderr, "stream stopped early at %llu\n",
                     static_cast<unsigned long long>(next));
        std::abort();
    }
    return hits;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "write path: %s\n", what);
    std::abort();
}

// A file in memory for the window writer: checks each write as it comes,
// logs it, and cuts the file short right after write number `cut_after`.
struct memory_file_state {
    std::string bytes;
    std::size_t cut_after = 0;  // 0: never
    std::size_t cut_to = 0;
    std::vector<std::pair<std::uint64_t, std::size_t>> writes;
    std::vector<std::uint64_t> marker_end;  // for each byte a replacement changes; else 0
    std::vector<int> kind;                  // for each such byte, its marker's kind
};

class memory_file {
public:
    explicit memory_file(memory_file_state& state) : state_(&state) {}

    [[nodiscard]] quorvane::io_result<std::uint64_t> size() const {
        return {state_->bytes.size(), std::nullopt};
    }

    [[nodiscard]] std::optional<quorvane::io_error> write_all_at(
        std::uint64_t offset, std::span<const unsigned char> src) const {
        std::string& bytes = state_->bytes;
        if (src.empty() || offset + src.size() > bytes.size()) {
            fail("an empty write, or one that extends the file");
        }
        const std::uint64_t last = offset + src.size() - 1;
        if (last >= state_->marker_end.size() || state_->marker_end[last] > bytes.size()) {
            fail("a write whose last marker is no longer whole in the file");
        }
        std::memcpy(bytes.data() + offset, src.data(), src.size());
        state_->writes.emplace_back(offset, src.size());
        if (state_->writes.size() == state_->cut_after && state_->cut_to < bytes.size()) {
            bytes.resize(state_->cut_to);
        }
        return std::nullopt;
    }

private:
    memory_file_state* state_;
};

// Patches `file` through the tool's window writer with reads of `chunk`
// bytes, cut to `cut_to` bytes after write `cut_after` (0: never), and
// checks the result against the reference.
void check_write_path(const std::string& file, const std::vector<hit>& expected, std::size_t chunk,
                      std::size_t cut_after, std::size_t cut_to) {
    constexpr std::uint64_t page = 4096;
    std::string finished = file;
    memory_file_state state{file,
                            cut_after,
                            cut_to,
                            {},
                            std::vector<std::uint64_t>(file.size()),
                            std::vector<int>(file.size())};
    for (const hit& h : expected) {
        const quorvane::marker_rule& rule =
            quorvane::marker_table[static_cast<std::size_t>(h.kind)];
        finished[h.offset + rule.changed] = rule.replacement[rule.changed];
        state.marker_end[h.offset + rule.changed] = h.offset + quorvane::marker_length;
        state.kind[h.offset + rule.changed] = h.kind;
    }
    const memory_file memory(state);
    quorvane::patch_counts counts;
    constexpr std::size_t read_at = 64;
    quorvane::window_writer<memory_file> writer(memory, counts,
                                                chunk + quorvane::marker_length - 1);
    std::vector<unsigned char> storage;
    const std::span<unsigned char> buffer =
        quorvane::testing::aligned_part(storage, read_at + chunk);
    const auto read = [&](std::uint64_t offset,
                          std::span<unsigned char> dest) -> std::optional<quorvane::io_error> {
        if (offset + dest.size() > state.bytes.size()) {
            return quorvane::shrank_error("read", memory.size());
        }
        std::memcpy(dest.data(), state.bytes.data() + offset, dest.size());
        return std::nullopt;
    };
    const auto add = [&](std::uint64_t offset, const quorvane::marker_rule& rule) {
        return writer.add(offset, rule);
    };
    const auto write = [&](std::uint64_t window_start, std::span<unsigned char> window) {
        return writer.write(window_start, window);
    };
    const auto error = quorvane::stream_markers(file.size(), buffer, read_at, read, add,
                                                quorvane::find_markers, write);

    // Every write starts and ends at a replaced byte, has no two replaced
    // bytes in a row more than merge_distance apart, and no page without one.
    std::uint64_t command_menu = 0;
    std::uint64_t scoreboard = 0;
    std::uint64_t previous_end = 0;
    for (const auto& [offset, length] : state.writes) {
        if (offset < previous_end) {
            fail("writes out of order or overlapping");
        }
        previous_end = offset + length;
        std::uint64_t last_changed = offset;
        std::uint64_t page_seen = offset / page;
        bool page_has_change = false;
        for (std::uint64_t i = offset; i < offset + length; ++i) {
            if (i / page != page_seen) {
                if (!page_has_change) {
                    fail("a written page holds no replaced byte");
                }
                page_seen = i / page;
                page_has_change = false;
            }
            if (state.marker_end[i] == 0) {
                continue;
            }
            if (i - last_changed > quorvane::merge_distance) {
                fail("replaced bytes merged across more than merge_distance");
            }
            last_changed = i;
            page_has_change = true;
            ++(state.kind[i] == 0 ? command_menu : scoreboard);
        }
        if (!page_has_change || state.marker_end[offset] == 0 ||
            state.marker_end[offset + length - 1] == 0) {
            fail("a write that does not start and end at a replaced byte");
        }
    }
    if (counts.command_menu != command_menu || counts.scoreboard != scoreboard) {
        fail("the counts are not those of the writes made");
    }
    // The file: replaced bytes where a write put them, the rest as it was.
    std::string expected_now = file;
    for (const auto& [offset, length] : state.writes) {
        expected_now.replace(offset, length, finished, offset, length);
    }
    expected_now.resize(state.bytes.size());
    if (state.bytes != expected_now) {
        fail("the file differs from its writes");
    }
    if (!error &&
        (state.bytes.size() < file.size() ? state.bytes != finished.substr(0, state.bytes.size())
                                          : state.bytes != finished)) {
        fail("a run without an error left a marker unreplaced");
    }
    if (!error && (command_menu + scoreboard) != expected.size()) {
        fail("a run without an error did not count every marker");
    }
}

// Takes numbers from the front of the input; zeros once it runs out.
class input_reader {
public:
    input_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    unsigned take() {
        if (used_ == size_) {
            return 0;
        }
        return data_[used_++];
    }
    [[nodiscard]] std::string rest() const {
        return {reinterpret_cast<const char*>(data_) + used_, size_ - used_};
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

using namespace std::string_view_literals;

// Markers, markers with more after them, and near misses of each kind.
constexpr std::array pieces{"+commandmen"sv,  "+showscores"sv, "+commandmenu"sv,  "-showscores"sv,
                            "+sh0wscores"sv,  "+c0mmandmen"sv, "+showscore"sv,    "+SHOWSCORES"sv,
                            "++showscores"sv, "+commandme"sv,  "+show\0scores"sv, "+"sv};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    input_reader input(data, size);
    const unsigned plants = input.take() % 8;
    std::vector<std::pair<unsigned, unsigned>> planned;
    for (unsigned i = 0; i < plants; ++i) {
        const unsigned at = input.take() << 8U | input.take();
        planned.emplace_back(at, input.take() % pieces.size());
    }
    const unsigned extra_chunk = (input.take() << 8U | input.take()) + 1;
    const unsigned write_chunk = (input.take() << 4U | input.take() % 16) + 1;
    const unsigned cut_after = input.take() % 8;
    const unsigned cut_fraction = input.take();
    const unsigned cut_marker = input.take();
    const auto cut_inside = static_cast<unsigned>(input.take() % (quorvane::marker_length + 1));
    std::string file = input.rest();
    std::vector<std::size_t> marker_starts;
    for (const auto& [at, piece] : planned) {
        const std::size_t pos = file.empty() ? 0 : at % (file.size() + 1);
        file.insert(pos, pieces[piece].data(), pieces[piece].size());
        marker_starts.push_back(pos);
    }

    const std::vector<hit> expected = reference_scan(file);
    std::vector<std::size_t> chunks{1, 2, 3, 7, 11, 64, extra_chunk, file.size() + 1};
    for (const std::size_t start : marker_starts) {
        // A read boundary at each point inside the piece planted here.
        for (std::size_t split = 1; split < quorvane::marker_length; ++split) {
            chunks.push_back(start + split);
        }
    }
    const std::span<const quorvane::scan_method> methods = quorvane::scan_methods();
    for (std::size_t m = 0; m < methods.size(); ++m) {
        const quorvane::scan_method& method = methods[m];
        if (whole_scan(file, method.find) != expected) {
            std::fprintf(stderr, "%s: whole-buffer scan differs from the reference\n",
                         method.name.data());
            std::abort();
        }
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            // Reads right behind the carry-over, or aligned as the tool's,
            // in turn: each layout meets every kind of chunk size.
            const std::size_t read_at =
                (i + m) % 2 == 0 ? quorvane::marker_length - 1 : std::size_t{64};
            if (streamed_scan(file, chunks[i], read_at, method.find) != expected) {
                std::fprintf(stderr, "%s: streamed scan with %zu-byte reads at %zu differs\n",
                             method.name.data(), chunks[i], read_at);
                std::abort();
            }
        }
    }
    for (const std::size_t chunk : {std::size_t{write_chunk}, file.size() + 1}) {
        check_write_path(file, expected, chunk, 0, 0);
        check_write_path(file, expected, chunk, cut_after, file.size() * cut_fraction / 256);
        if (!expected.empty()) {
            // Cut inside or just past a marker: the writes after the cut
            // must see it, whichever of their markers it falls behind.
            check_write_path(file, expected, chunk, cut_after,
                             expected[cut_marker % expected.size()].offset + cut_inside);
        }
    }
    return 0;
}

#ifndef QUORVANE_LIBFUZZER
int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                files.push_back(entry.path());
            }
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: scan_fuzz_replay FILE_OR_FOLDER...\n");
        return 2;
    }
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
#endif
