// The scanner, checked three ways on one table of inputs: find_markers over
// the whole buffer, a plain reference scan, and stream_markers fed from
// memory in chunks of many sizes (every split point of every marker).
#include "demo_patcher/scan/marker_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "demo_patcher/demo_patcher.h"
#include "stale_bytes.h"
#include "test_support.h"

namespace quorvane {
namespace {

using namespace std::string_literals;
using testing::case_name;

struct found {
    std::uint64_t offset;
    marker_kind kind;
    bool operator==(const found&) const = default;
};

constexpr auto cm = marker_kind::command_menu;
constexpr auto sb = marker_kind::scoreboard;

std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Every marker in `bytes`, asked for `batch` at a time.
std::vector<found> scan_span(std::span<const unsigned char> bytes, marker_finder find,
                             std::size_t batch) {
    std::vector<found> result;
    std::vector<marker_match> out(batch);
    for (std::size_t from = 0;;) {
        const std::size_t count = find(bytes, from, out);
        for (std::size_t i = 0; i < count; ++i) {
            result.push_back({out[i].offset, out[i].rule->kind});
        }
        if (count < out.size()) {
            return result;
        }
        from = out.back().offset + 1;
    }
}

// The same with batches of one, two and many: each batch that fills up
// makes the next search start right after a marker.
std::vector<found> scan_span(std::span<const unsigned char> bytes, marker_finder find) {
    std::vector<found> result = scan_span(bytes, find, 1);
    for (const std::size_t batch : {std::size_t{2}, std::size_t{64}}) {
        EXPECT_EQ(scan_span(bytes, find, batch), result) << "in batches of " << batch;
    }
    return result;
}

std::vector<found> scan_whole(const std::string& text, marker_finder find = find_markers) {
    return scan_span(bytes_of(text), find);
}

std::vector<found> scan_plainly(const std::string& text) {
    std::vector<found> result;
    for (std::size_t i = 0; i + 11 <= text.size(); ++i) {
        if (text.compare(i, 11, "+commandmen") == 0) {
            result.push_back({i, cm});
        } else if (text.compare(i, 11, "+showscores") == 0) {
            result.push_back({i, sb});
        }
    }
    return result;
}

// Streams `text` with reads of `chunk` bytes, laid out as the tool lays
// them: each read lands at an aligned address with the carried-over bytes
// just before it. Also checks that the reads cover the text exactly once,
// in order, and land where they should. With `in_batches`, the markers
// come in batches and each has its replaced byte changed in the window at
// once, as the tool's writer does: the scan must find the same markers.
std::vector<found> scan_streamed(const std::string& text, std::size_t chunk,
                                 marker_finder find = find_markers, bool in_batches = false) {
    constexpr std::size_t read_at = 64;
    std::vector<found> result;
    std::vector<unsigned char> storage;
    const std::span<unsigned char> buffer = testing::aligned_part(storage, read_at + chunk);
    std::uint64_t expected_offset = 0;
    const auto read = [&](std::uint64_t offset,
                          std::span<unsigned char> dest) -> std::optional<io_error> {
        EXPECT_EQ(offset, expected_offset);
        EXPECT_EQ(dest.data(), buffer.data() + read_at);
        EXPECT_LE(dest.size(), chunk);
        EXPECT_LE(offset + dest.size(), text.size());
        std::memcpy(dest.data(), text.data() + offset, dest.size());
        testing::fill_past(buffer, dest);
        expected_offset += dest.size();
        return std::nullopt;
    };
    const auto on_match = [&](std::uint64_t offset,
                              const marker_rule& rule) -> std::optional<io_error> {
        result.push_back({offset, rule.kind});
        return std::nullopt;
    };
    const auto on_batch = [&](std::uint64_t window_start, std::span<unsigned char> window,
                              std::span<const marker_match> batch) -> std::optional<io_error> {
        for (const marker_match& match : batch) {
            result.push_back({window_start + match.offset, match.rule->kind});
            window[match.offset + match.rule->changed] =
                static_cast<unsigned char>(match.rule->replacement[match.rule->changed]);
        }
        return std::nullopt;
    };
    const auto error = in_batches
                           ? stream_markers(text.size(), buffer, read_at, read, on_batch, find)
                           : stream_markers(text.size(), buffer, read_at, read, on_match, find);
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(expected_offset, text.size());
    return result;
}

// Chunk sizes worth trying on `text`: every size up to one past its length,
// and the sizes around the tool's real read size.
std::vector<std::size_t> chunk_sizes_for(const std::string& text) {
    std::vector<std::size_t> sizes;
    for (std::size_t size = 1; size <= text.size() + 1; ++size) {
        sizes.push_back(size);
    }
    sizes.insert(sizes.end(), {read_chunk_size() - 1, read_chunk_size(), read_chunk_size() + 1});
    return sizes;
}

struct scan_case {
    const char* name;
    std::string text;
    std::vector<found> expected;
    friend void PrintTo(const scan_case& c, std::ostream* out) { *out << c.name; }
};

// `pairs` times "+commandmenu+showscores": more markers than one batch of
// the stream loop holds, several to every step of the wide methods.
std::string packed_markers(std::size_t pairs) {
    std::string text;
    for (std::size_t i = 0; i < pairs; ++i) {
        text += "+commandmenu+showscores";
    }
    return text;
}

std::vector<found> packed_expected(std::size_t pairs) {
    std::vector<found> expected;
    for (std::size_t i = 0; i < pairs; ++i) {
        expected.push_back({23 * i, cm});
        expected.push_back({23 * i + 12, sb});
    }
    return expected;
}

const std::vector<scan_case>& scan_cases() {
    static const std::vector<scan_case> cases{
        {"empty", "", {}},
        {"no_plus", "commandmenu showscores", {}},
        {"scoreboard_is_whole_file", "+showscores", {{0, sb}}},
        {"command_menu_is_whole_file", "+commandmen", {{0, cm}}},
        {"command_menu_then_u_twelve_bytes", "+commandmenu", {{0, cm}}},
        {"command_menu_then_two_bytes", "+commandmenu;", {{0, cm}}},
        {"one_byte_short", "+showscore", {}},
        {"ends_at_last_byte", "xyz+showscores", {{3, sb}}},
        {"ends_one_byte_past_the_file", "xyz+showscore", {}},
        {"at_offset_zero_in_longer_file", "+showscores and more text", {{0, sb}}},
        {"command_menu_then_zero_byte", "+commandmen\0x"s, {{0, cm}}},
        {"adjacent_same_kind", "+showscores+showscores", {{0, sb}, {11, sb}}},
        {"adjacent_both_kinds", "+commandmenu+showscores", {{0, cm}, {12, sb}}},
        {"after_another_plus", "++showscores", {{1, sb}}},
        {"after_many_plus", "+++++commandmenu", {{4, cm}}},
        {"three_menus_one_scoreboard",
         "a+commandmenu b+commandmenu c+showscores d+commandmenu",
         {{1, cm}, {15, cm}, {29, sb}, {42, cm}}},
        {"alias_text", "alias +mate_scores \"+showscores;net_graph 0\"", {{20, sb}}},
        {"minus_instead_of_plus", "-showscores -commandmenu", {}},
        {"upper_case", "+Showscores +SHOWSCORES +commandMenu +COMMANDMEN", {}},
        {"zero_byte_inside", "+show\0scores +command\0men"s, {}},
        {"already_patched", "+sh0wscores +c0mmandmenu", {}},
        {"eleventh_byte_differs", "+showscorex +commandmex +showscoreS", {}},
        {"all_plus", std::string(64, '+'), {}},
        {"high_bytes_around", "\xff\xfe+showscores\x80\x81"s, {{2, sb}}},
        {"padded_console_record",
         "+showscores"s + std::string(53, '\0') + "-showscores"s,
         {{0, sb}}},
        {"packed_past_one_batch", packed_markers(40), packed_expected(40)},
    };
    return cases;
}

class scanner : public ::testing::TestWithParam<scan_case> {};

TEST_P(scanner, whole_buffer_finds_exactly_the_expected_markers) {
    EXPECT_EQ(scan_plainly(GetParam().text), GetParam().expected);
    for (const scan_method& method : scan_methods()) {
        EXPECT_EQ(scan_whole(GetParam().text, method.find), GetParam().expected) << method.name;
    }
}

TEST_P(scanner, streaming_matches_whole_buffer_for_every_chunk_size) {
    for (const scan_method& method : scan_methods()) {
        for (const std::size_t chunk : chunk_sizes_for(GetParam().text)) {
            EXPECT_EQ(scan_streamed(GetParam().text, chunk, method.find), GetParam().expected)
                << method.name << ", chunk " << chunk;
            EXPECT_EQ(scan_streamed(GetParam().text, chunk, method.find, true), GetParam().expected)
                << method.name << ", chunk " << chunk << ", in batches, changed at once";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(table, scanner, ::testing::ValuesIn(scan_cases()), case_name{});

// One marker at each offset of a small file, each streamed with every chunk
// size: together they put a read boundary at every point inside a marker,
// and the end of a read at every place in the wide scan's first two steps.
TEST(scanner_split, marker_split_across_reads_at_every_point) {
    constexpr std::size_t length = 150;
    for (const scan_method& method : scan_methods()) {
        for (const auto& rule : marker_table) {
            for (std::size_t at = 0; at + marker_length <= length; ++at) {
                std::string text(length, '.');
                text.replace(at, marker_length, rule.marker);
                const std::vector<found> expected{{at, rule.kind}};
                for (std::size_t chunk = 1; chunk <= text.size(); ++chunk) {
                    ASSERT_EQ(scan_streamed(text, chunk, method.find), expected)
                        << method.name << ": " << rule.marker << " at " << at << ", chunk "
                        << chunk;
                }
            }
        }
    }
}

// A marker, and a near miss that shares its first two bytes, at every
// offset of a buffer long enough for the wide methods' blocks and tails,
// with the buffer starting at every alignment within a cache line.
TEST(scanner_methods, marker_at_every_offset_and_alignment) {
    constexpr std::size_t length = 200;
    for (const scan_method& method : scan_methods()) {
        for (const auto& rule : marker_table) {
            for (std::size_t at = 0; at + marker_length <= length; ++at) {
                std::string text(length, '+');  // a "+" everywhere, but no marker
                text.replace(at, marker_length, rule.marker);
                const std::size_t miss = (at + 100) % (length - marker_length);
                if (miss + marker_length <= at || miss >= at + marker_length) {
                    text.replace(miss, marker_length,
                                 rule.kind == cm ? "+c0mmandmen" : "+sh0wscores");
                }
                const std::vector<found> expected{{at, rule.kind}};
                for (std::size_t pad = 0; pad < 64; ++pad) {
                    const std::string padded = std::string(pad, '+') + text;
                    ASSERT_EQ(scan_span(bytes_of(padded).subspan(pad), method.find), expected)
                        << method.name << ": " << rule.marker << " at " << at << ", pad " << pad;
                }
                ASSERT_EQ(scan_streamed(text, 64, method.find),
                          (std::vector<found>{{at, rule.kind}}))
                    << method.name << ": " << rule.marker << " at " << at;
            }
        }
    }
}

// A near miss (a prefix of a marker, so a candidate for the full
// comparison) and then a marker, both in one 64-position step of a
// 64-byte-aligned buffer: at every pair of starts in the step, so at every
// distance and in either 32-byte half.
TEST(scanner_methods, marker_after_a_near_miss_in_the_same_step) {
    constexpr std::size_t length = 256;
    constexpr std::size_t step = 64;
    alignas(64) std::array<unsigned char, length> storage{};
    for (const scan_method& method : scan_methods()) {
        for (const auto& rule : marker_table) {
            const std::string_view near_miss = rule.replacement;
            for (std::size_t miss = step; miss < 2 * step; ++miss) {
                for (std::size_t at = miss + 1; at < 2 * step; ++at) {
                    std::string text(length, '.');
                    text.replace(miss, std::min(at - miss, near_miss.size()),
                                 near_miss.substr(0, at - miss));
                    text.replace(at, marker_length, rule.marker);
                    std::memcpy(storage.data(), text.data(), length);
                    const std::vector<found> expected{{at, rule.kind}};
                    ASSERT_EQ(scan_span(storage, method.find), expected)
                        << method.name << ": " << rule.marker << " at " << at << ", near miss at "
                        << miss;
                }
            }
        }
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The fastest method this processor can run comes first, and every
// method it can run is there to be tested.
TEST(scanner_methods, the_widest_method_the_processor_has_comes_first) {
    std::vector<std::string_view> expected;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("bmi2")) {
        expected.emplace_back("avx512");
    }
    if (__builtin_cpu_supports("avx2")) {
        expected.emplace_back("avx2");
    }
    expected.emplace_back("portable");
    std::vector<std::string_view> names;
    std::string listed;
    for (const scan_method& method : scan_methods()) {
        names.push_back(method.name);
        listed += (listed.empty() ? "" : " ") + std::string(method.name);
    }
    EXPECT_EQ(names, expected);
    // CI reads this line to say which methods a run of the tests covered
    // (under valgrind, which hides AVX-512 from the program, fewer).
    std::cout << "scan methods run here, fastest first: " << listed << "\n";
}
#endif

// The same with the tool's real read size: a marker straddling the first
// read boundary by each split, and markers on either side of it and at the
// very end of the file.
TEST(scanner_split, markers_around_the_real_read_boundary) {
    for (std::size_t before = 1; before < marker_length; ++before) {
        std::string text(read_chunk_size() + 20, 'y');
        text.replace(read_chunk_size() - before, marker_length, "+showscores");
        const std::vector<found> expected{{read_chunk_size() - before, sb}};
        EXPECT_EQ(scan_streamed(text, read_chunk_size()), expected) << before << " bytes before";
    }

    std::string text(2 * read_chunk_size() + 5, 'x');
    const std::vector<found> expected{{read_chunk_size() - 40, cm},
                                      {read_chunk_size() - 11, sb},  // ends at the boundary
                                      {read_chunk_size(), cm},       // starts at it
                                      {read_chunk_size() + 30, sb},
                                      {text.size() - marker_length, sb}};
    for (const found& marker : expected) {
        text.replace(marker.offset, marker_length,
                     marker.kind == cm ? "+commandmen" : "+showscores");
    }
    ASSERT_EQ(scan_plainly(text), expected);
    EXPECT_EQ(scan_whole(text), expected);
    for (const std::size_t chunk :
         {read_chunk_size() - 1, read_chunk_size(), read_chunk_size() + 1}) {
        EXPECT_EQ(scan_streamed(text, chunk), expected) << "chunk " << chunk;
    }
}

TEST(scanner_errors, read_error_stops_the_scan_after_the_markers_already_read) {
    const std::string text = "+showscores" + std::string(30, '.') + "+showscores";
    std::vector<unsigned char> buffer(20 + marker_length - 1);
    int reads = 0;
    const auto read = [&](std::uint64_t offset,
                          std::span<unsigned char> dest) -> std::optional<io_error> {
        if (++reads == 2) {
            return io_error{"read failed: Input/output error"};
        }
        std::memcpy(dest.data(), text.data() + offset, dest.size());
        return std::nullopt;
    };
    std::vector<std::uint64_t> offsets;
    const auto on_match = [&](std::uint64_t offset, const marker_rule&) -> std::optional<io_error> {
        offsets.push_back(offset);
        return std::nullopt;
    };
    const auto error = stream_markers(text.size(), buffer, marker_length - 1, read, on_match);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text, "read failed: Input/output error");
    EXPECT_EQ(offsets, std::vector<std::uint64_t>{0});
}

TEST(scanner_errors, match_handler_error_stops_the_scan) {
    const std::string text = "+showscores+showscores";
    std::vector<unsigned char> buffer(64);
    const auto read = [&](std::uint64_t offset, std::span<unsigned char> dest) {
        std::memcpy(dest.data(), text.data() + offset, dest.size());
        return std::optional<io_error>{};
    };
    int calls = 0;
    const auto on_match = [&](std::uint64_t, const marker_rule&) {
        ++calls;
        return std::optional<io_error>{io_error{"write failed: No space left on device"}};
    };
    const auto error = stream_markers(text.size(), buffer, marker_length - 1, read, on_match);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text, "write failed: No space left on device");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quorvane
