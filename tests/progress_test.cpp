// The progress line's words, and when it is due.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "main/progress.h"
#include "test_support.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// Sizes are counted in binary units, but rates come out in decimal MB/s and kB/s: the "gibibytes"
// case moves 1.2 GiB plus one byte, 1288490189 bytes, in 4 s, which is 322122547 bytes a second,
// shown as "322 MB/s".
constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;
constexpr std::uint64_t gib = 1024 * mib;

// One progress_text call: bytes done, bytes in all, time taken so far, and the exact line it must
// give.
struct text_case {
    const char* name;
    std::uint64_t done;
    std::uint64_t total;
    std::chrono::milliseconds elapsed;
    std::string expected;
    friend void PrintTo(const text_case& c, std::ostream* out) { *out << c.name; }
};

const std::vector<text_case>& text_cases() {
    static const std::vector<text_case> cases{
        {"gibibytes", gib * 12 / 10 + 1, 4 * gib, 4000ms, "1.2 GiB of 4.0 GiB (30%), 322 MB/s"},
        {"rounded_down_never_up", gib - 1, gib, 1000ms, "1023.9 MiB of 1.0 GiB (99%), 1073 MB/s"},
        {"mebibytes", 3 * mib / 2, 10 * mib, 1500ms, "1.5 MiB of 10.0 MiB (15%), 1 MB/s"},
        {"bytes", 512, 2 * kib, 2000ms, "512 bytes of 2.0 KiB (25%), 0 kB/s"},
        // Slower than 1 MB/s: in kB/s, not "0 MB/s".
        {"slow_disk", 900 * kib, 10 * mib, 1000ms, "900.0 KiB of 10.0 MiB (8%), 921 kB/s"},
        {"just_under_one_mb_per_second", 999999, 10 * mib, 1000ms,
         "976.5 KiB of 10.0 MiB (9%), 999 kB/s"},
        {"one_mb_per_second", 1000000, 10 * mib, 1000ms, "976.5 KiB of 10.0 MiB (9%), 1 MB/s"},
        {"all_done", 5 * gib, 5 * gib, 10000ms, "5.0 GiB of 5.0 GiB (100%), 536 MB/s"},
        {"past_four_gib_in_thousands_of_gib", 4096 * gib, 8192 * gib, 1000ms,
         "4096.0 GiB of 8192.0 GiB (50%), 4398046 MB/s"},
    };
    return cases;
}

class progress_words : public ::testing::TestWithParam<text_case> {};

// With no room given, the line is never shortened.
TEST_P(progress_words, say_how_far_and_how_fast) {
    const text_case& c = GetParam();
    EXPECT_EQ(progress_text(c.done, c.total, c.elapsed), c.expected);
}

INSTANTIATE_TEST_SUITE_P(table, progress_words, ::testing::ValuesIn(text_cases()),
                         testing::case_name{});

// On a narrow terminal the line drops its rate, then its sizes, then is
// cut: never longer than the room it is given.
struct room_case {
    // The room is the most characters the line may use.
    const char* name;
    std::size_t room;
    std::string expected;
    friend void PrintTo(const room_case& c, std::ostream* out) { *out << c.name; }
};

// Full line: "1.2 GiB of 4.0 GiB" is 18 characters, " (30%)" brings it to 24 and ", 322 MB/s" to
// 34, which is why 34, 24 and 23 are the edges.
class progress_room_table : public ::testing::TestWithParam<room_case> {};

TEST_P(progress_room_table, fits_the_room) {
    const room_case& c = GetParam();
    EXPECT_EQ(progress_text(gib * 12 / 10 + 1, 4 * gib, 4000ms, c.room), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    table, progress_room_table,
    ::testing::Values(room_case{"whole_line_exactly", 34, "1.2 GiB of 4.0 GiB (30%), 322 MB/s"},
                      room_case{"one_short_drops_the_rate", 33, "1.2 GiB of 4.0 GiB (30%)"},
                      room_case{"sizes_exactly", 24, "1.2 GiB of 4.0 GiB (30%)"},
                      room_case{"one_short_keeps_the_share", 23, "30%"},
                      room_case{"share_cut", 2, "30"}, room_case{"no_room", 0, ""}),
    testing::case_name{});

// Whatever the sizes, the rate and the room, the line fits.
TEST(progress_room, no_line_is_longer_than_its_room) {
    // Totals run from zero to near the top of the 64-bit range, and elapsed includes zero, so the
    // share and the rate meet their extreme inputs.
    for (const std::uint64_t total :
         {std::uint64_t{0}, std::uint64_t{1}, 1023 * kib, 5 * gib, ~std::uint64_t{0} / 1000}) {
        for (const std::uint64_t done : {std::uint64_t{0}, total / 3, total}) {
            for (const auto elapsed : {0ms, 1ms, 1000ms, 3600000ms}) {
                for (std::size_t room = 0; room <= 60; ++room) {
                    const std::string text = progress_text(done, total, elapsed, room);
                    ASSERT_LE(text.size(), room) << text;
                    // A line of 80 shown before is wider than any room tried, so the overwrite
                    // must still stop its blanks at the room.
                    std::size_t shown = 80;
                    // The two extra characters are the carriage returns on either side.
                    ASSERT_LE(progress_overwrite(text, shown, room).size(), room + 2);
                }
            }
        }
    }
}

// Rewriting in place blanks what the line before left, but never past the
// room, where the blanks would wrap.
TEST(progress_overwrite, blanks_what_is_left_within_the_room) {
    std::size_t shown = 0;
    // shown keeps the width now on screen, so the next call knows how much to blank.
    EXPECT_EQ(progress_overwrite("abcdef", shown, 10), "\rabcdef\r");
    EXPECT_EQ(shown, 6U);
    // Three characters follow a six-character line, so three blanks cover the rest.
    EXPECT_EQ(progress_overwrite("abc", shown, 10), "\rabc   \r");
    // The text is cut to the room of 4, and shown records the 4 characters actually written.
    EXPECT_EQ(progress_overwrite("abcdef", shown, 4), "\rabcd\r");
    EXPECT_EQ(shown, 4U);
    shown = 30;
    // Thirty were shown, but only the 5 within the room are blanked.
    EXPECT_EQ(progress_overwrite("", shown, 5), "\r     \r");
    EXPECT_EQ(shown, 0U);
}

// Nothing in the first second; then at once, and at most every 250 ms.
TEST(progress_timing, shown_after_a_second_then_at_most_four_times_a_second) {
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    progress_meter meter(start);
    std::vector<int> shown_at;  // milliseconds after the start
    // Polling every 50 ms puts an update on each 250 ms mark, so the expected times are exact.
    for (int ms = 0; ms <= 2000; ms += 50) {
        if (meter.update(1, 2, start + std::chrono::milliseconds(ms))) {
            shown_at.push_back(ms);
        }
    }
    EXPECT_EQ(shown_at, (std::vector<int>{1000, 1250, 1500, 1750, 2000}));
    // A meter that has never been due reports nothing shown.
    EXPECT_TRUE(meter.shown());
    EXPECT_FALSE(progress_meter(start).shown());
}

}  // namespace
}  // namespace quorvane
