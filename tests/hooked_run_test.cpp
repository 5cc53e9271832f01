// Runs of the tool with a small library preloaded into it that records its
// writes, or makes a race happen at one exact moment: a file cut short
// between a read and its writes, a write that fails halfway through, a
// path changed just before either of the open's two opens, and bytes
// appended while the progress line is printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo_patcher/archive_signature.h"
#include "demo_patcher/demo_patcher.h"
#include "forced_path.h"
#include "test_support.h"

namespace quorvane::testing {
namespace {

constexpr std::uint64_t page = 4096;

// A run with the hooks preloaded; made to take the views or the reads where
// `forced` says which (the test skips where that cannot be done).
run_result run_hooked(const std::string& path, std::vector<std::string> env,
                      std::optional<read_path> forced = std::nullopt) {
    if (forced) {
        const bool own_map_log = std::any_of(env.begin(), env.end(), [](const std::string& word) {
            return word.starts_with("QUORVANE_HOOK_MAP_LOG=");
        });
        for (std::string& word : forced_path_env(
                 *forced, std::filesystem::path(path).parent_path() / "kernel-report")) {
            if (!own_map_log || !word.starts_with("QUORVANE_HOOK_MAP_LOG=")) {
                env.push_back(std::move(word));
            }
        }
    } else {
        env.push_back(std::string("LD_PRELOAD=") + QUORVANE_TEST_HOOKS);
    }
    return run_program(QUORVANE_BINARY, {path}, {}, {}, 120, env);
}

// The size of each read of a run made to take the reads.
const std::size_t chunk = forced_read_size(read_path::reads);

// A test whose runs are made to take the views or the reads: its row's
// `path`, or the views.
template <class Param>
class forced_test : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        if constexpr (requires(const Param& row) { row.path; }) {
            QUORVANE_SKIP_UNLESS_PATH_CAN_BE_FORCED(this->GetParam().path);
        }
    }
    // Checks that the run on a file in dir_ took `path`.
    void expect_took(read_path path) const {
        expect_path_taken(path, dir_.path() / "kernel-report");
    }
    temp_dir dir_;
};

struct write_plan_case {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> markers;  // where each "+showscores" starts
    std::size_t writes;                // positional writes the run should make
    read_path path;
    friend void PrintTo(const write_plan_case& c, std::ostream* out) { *out << c.name; }
};

std::vector<std::size_t> packed(std::size_t from, std::size_t count) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < count; ++i) {
        at.push_back(from + i * marker_length);
    }
    return at;
}

// The same plan through views and through reads: `boundary` is where the
// first view or read ends.
std::vector<write_plan_case> write_plan_cases(read_path path) {
    const std::size_t boundary = path == read_path::views ? mapped_window : chunk;
    // The byte that "+showscores" changes is its fourth: markers at 100 and
    // 100 + d have changed bytes d apart.
    std::vector<write_plan_case> cases{
        {"one_marker", 10000, {5000}, 1, path},
        // Changed bytes on the last byte of a page and the first of the
        // next: a write one byte too long or too short shows.
        {"changed_byte_last_of_its_page", 10000, {page - 4}, 1, path},
        {"changed_byte_first_of_its_page", 10000, {page - 3}, 1, path},
        {"same_page", 10000, {100, 300, 3000}, 1, path},
        {"adjacent_pages", 10000, {4000, 4100}, 1, path},
        {"changed_bytes_a_page_apart", 20000, {100, 4196}, 1, path},
        {"changed_bytes_a_page_and_one_apart", 20000, {100, 4197}, 2, path},
        {"a_page_between", 20000, {100, 9000}, 2, path},
        {"far_apart", 200000, {100, 100000, 199000}, 3, path},
        {"packed_run", 30000, packed(10, 2000), 1, path},
        // The second marker straddles the end of the first view or read: a
        // view holds the bytes it reaches into, so it is found with the
        // first window's markers; after a read, with the next read's. Either
        // way, the writes are the same two.
        {"straddling_a_boundary_next_to_others",
         boundary + 1000,
         {boundary - 30, boundary - 5, boundary + 20},
         2,
         path},
        {"runs_in_two_windows", 2 * boundary, packed(boundary - 500, 100), 2, path},
    };
    return cases;
}

class write_plan : public forced_test<write_plan_case> {};

// Each write covers only pages that hold a replaced byte, the writes are
// as few as the markers' spacing allows, and the file ends up exactly as
// the plain reference patcher has it.
TEST_P(write_plan, writes_only_changed_pages_in_as_few_writes_as_allowed) {
    const write_plan_case& c = GetParam();
    const std::string original = file_with_scoreboards(c.size, c.markers);
    const reference_result expected = reference_patch(original);
    ASSERT_EQ(expected.scoreboard, c.markers.size());
    const std::string path = dir_.file("demo.dem");
    const std::string log = dir_.file("writes.log");
    write_file(path, original);

    const run_result run = run_hooked(path, {"QUORVANE_HOOK_WRITE_LOG=" + log}, c.path);
    ASSERT_EQ(run.status, 0) << describe(run);
    expect_took(c.path);
    EXPECT_EQ(run.output, done_output(path, 0, c.markers.size()));
    EXPECT_TRUE(read_file(path) == expected.bytes);

    std::set<std::uint64_t> changed_pages;
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (original[i] != expected.bytes[i]) {
            changed_pages.insert(i / page);
        }
    }
    std::istringstream lines(read_file(log));
    std::size_t writes = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    while (lines >> offset >> length) {
        ++writes;
        SCOPED_TRACE("write of " + std::to_string(length) + " at " + std::to_string(offset));
        ASSERT_GT(length, 0U);
        ASSERT_LE(offset + length, original.size());
        EXPECT_NE(original[offset], expected.bytes[offset]) << "the first byte is not replaced";
        EXPECT_NE(original[offset + length - 1], expected.bytes[offset + length - 1])
            << "the last byte is not replaced";
        for (std::uint64_t p = offset / page; p <= (offset + length - 1) / page; ++p) {
            EXPECT_TRUE(changed_pages.count(p) == 1) << "page " << p << " holds no replaced byte";
        }
    }
    EXPECT_EQ(writes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(views, write_plan, ::testing::ValuesIn(write_plan_cases(read_path::views)),
                         case_name{});
INSTANTIATE_TEST_SUITE_P(reads, write_plan, ::testing::ValuesIn(write_plan_cases(read_path::reads)),
                         case_name{});

class hooked : public ::testing::Test {
protected:
    // The environment, as shell words, of a run made to take the reads:
    // the tests of the progress line slow each read down.
    [[nodiscard]] std::string reads_words() const {
        return forced_path_words(read_path::reads, dir_.path() / "kernel-report");
    }

    temp_dir dir_;
    std::string path_ = dir_.file("demo.dem");
};

// A merged run whose write stores half its bytes and then fails: the run
// reports the write's failure, only marker bytes have changed, and a rerun
// finishes the job.
TEST_F(hooked, write_failing_in_the_middle_of_a_merged_run) {
    std::vector<std::size_t> at = packed(50, 1000);
    at.push_back(150000);  // a marker of its own, never reached
    const std::string original = file_with_scoreboards(200000, at);
    const std::string finished = reference_patch(original).bytes;
    write_file(path_, original);

    const run_result run = run_hooked(path_, {"QUORVANE_HOOK_FAIL_MIDWAY=1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, failed_output(path_, "write failed: No space left on device"));
    const std::string now = read_file(path_);
    EXPECT_FALSE(now == original) << "the first half of the run was not written";
    EXPECT_FALSE(now == finished);
    expect_only_marker_bytes_changed(original, now, finished);
    expect_rerun_finishes(path_, finished);
}

// Cut short by another program after a read, a view or a write, and before
// the writes that follow: each of them would extend the file again, so
// none is made and the run stops, whichever marker of a merged write the
// cut falls behind, even where the cut leaves a marker's replaced byte
// inside the file. Only writes made before the cut have changed the file.
// Where the cut lies past the window's markers, the next read or the check
// of the next view finds it: the run stops there and says so, with no
// count, whether the run was made to read or its views were refused.
struct cut_case {
    const char* name;
    const char* hook;  // which moment the cut follows
    std::size_t size;
    std::vector<std::size_t> markers;  // where each "+showscores" starts
    std::size_t cut;                   // the size the file is cut to
    std::size_t written;               // markers replaced before the cut
    std::size_t writes;                // positional writes the run makes
    const char* told_by = "write";     // what finds the cut
    const char* map_fault = nullptr;   // a refusal of views, or none
    read_path path = read_path::reads;
    friend void PrintTo(const cut_case& c, std::ostream* out) { *out << c.name; }
};

const std::vector<cut_case>& cut_cases() {
    constexpr const char* after_read = "QUORVANE_HOOK_CUT_AFTER_READ";
    constexpr const char* after_write = "QUORVANE_HOOK_CUT_AFTER_WRITE";
    constexpr const char* after_map = "QUORVANE_HOOK_CUT_AFTER_MAP";
    constexpr std::size_t window = mapped_window;
    constexpr read_path views = read_path::views;
    static const std::vector<cut_case> cases{
        {"before_the_marker_after_the_read", after_read, 8192, {1000}, 500, 0, 0},
        {"inside_a_merged_write_after_the_read", after_read, 8192, {100, 300}, 200, 0, 0},
        // The replaced byte, the marker's fourth, is still in the file.
        {"inside_the_marker_after_its_replaced_byte", after_read, 8192, {1000}, 1005, 0, 0},
        {"before_the_next_write_of_the_window", after_write, 20000, {100, 9000}, 1000, 1, 1},
        {"inside_the_next_merged_write", after_write, 20000, {100, 9000, 9200}, 9100, 1, 1},
        // The last window's only marker, cut after its replaced byte went
        // out: nothing is left to read that would find the cut.
        {"inside_the_marker_just_written", after_write, 8192, {1000}, 1005, 1, 1},
        // Caught after the window's last write, before the next read.
        {"after_the_last_write_of_a_window",
         after_write,
         chunk + 1000,
         {100, chunk + 500},
         50,
         1,
         1},
        {"at_the_end_of_the_first_read", after_read, 3 * chunk, {100}, chunk, 1, 1, "read"},
        {"inside_a_marker_of_the_next_read",
         after_read,
         3 * chunk,
         {100, chunk + 1000},
         chunk + 1005,
         1,
         1,
         "read"},
        {"in_the_next_read_of_a_file_read_whole",
         after_read,
         3 * chunk,
         {},
         chunk + 77,
         0,
         0,
         "read",
         "mmap:19:1:1",
         views},
        // Through views, a cut is found by the check of each view after its
        // scan, before any of its writes, or by the check before each write.
        {"views_before_the_marker_after_the_view",
         after_map,
         8192,
         {1000},
         500,
         0,
         0,
         "read",
         nullptr,
         views},
        {"views_inside_the_marker_after_its_replaced_byte",
         after_map,
         8192,
         {1000},
         1005,
         0,
         0,
         "read",
         nullptr,
         views},
        {"views_before_the_next_write_of_the_window",
         after_write,
         20000,
         {100, 9000},
         1000,
         1,
         1,
         "write",
         nullptr,
         views},
        {"views_after_the_last_write_of_a_window",
         after_write,
         window + 1000,
         {100, window + 500},
         50,
         1,
         1,
         "write",
         nullptr,
         views},
        {"views_inside_a_marker_of_the_next_view",
         after_write,
         3 * window,
         {100, window + 1000},
         window + 1005,
         1,
         1,
         "read",
         nullptr,
         views},
    };
    return cases;
}

class cut_during_the_run : public forced_test<cut_case> {};

TEST_P(cut_during_the_run, stops_without_extending_the_file) {
    const cut_case& c = GetParam();
    const std::string path = dir_.file("demo.dem");
    const std::string log = dir_.file("writes.log");
    std::string expected = file_with_scoreboards(c.size, c.markers);
    write_file(path, expected);
    for (std::size_t i = 0; i < c.written; ++i) {
        expected[c.markers[i] + 3] = '0';
    }
    expected.resize(c.cut);

    // A cut after a read follows the read of the file's first chunk, the
    // third: the first two are the open's looks at the file's first bytes
    // and at its last.
    std::vector<std::string> env{std::string(c.hook) + "=" + std::to_string(c.cut),
                                 "QUORVANE_HOOK_CUT_AFTER_READ_NUMBER=3",
                                 "QUORVANE_HOOK_WRITE_LOG=" + log};
    if (c.map_fault != nullptr) {
        env.push_back(std::string("QUORVANE_HOOK_FAULT=") + c.map_fault);
    }
    const run_result run = run_hooked(path, env, c.path);
    EXPECT_EQ(run.status, 1);
    if (c.map_fault == nullptr) {  // else no view was made
        expect_took(c.path);
    }
    EXPECT_EQ(run.output,
              failed_output(path, std::string(c.told_by) + " failed: the file shrank to " +
                                      std::to_string(c.cut) + " bytes during the run"));
    EXPECT_EQ(std::filesystem::file_size(path), c.cut);
    EXPECT_TRUE(read_file(path) == expected);
    const std::string writes = std::filesystem::exists(log) ? read_file(log) : "";
    EXPECT_EQ(static_cast<std::size_t>(std::count(writes.begin(), writes.end(), '\n')), c.writes)
        << writes;
}

INSTANTIATE_TEST_SUITE_P(table, cut_during_the_run, ::testing::ValuesIn(cut_cases()), case_name{});

// Cut short by another program between the size check before a write and
// the write itself, which no tool that takes no lock can rule out: that
// write lengthens the file again, with zeros from the cut up to where it
// starts. The next check stops the run, and the message does not give the
// length that the write made as the length the file was cut to.
TEST_F(hooked, cut_between_the_check_and_its_write_is_told_as_it_may_be) {
    const std::string log = dir_.file("writes.log");
    const std::string original = file_with_scoreboards(20000, {100, 9000});
    write_file(path_, original);

    const run_result run =
        run_hooked(path_, {"QUORVANE_HOOK_CUT_BEFORE_WRITE=50", "QUORVANE_HOOK_WRITE_LOG=" + log});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              failed_output(path_,
                            "write failed: the file was cut short during the run, and a write of "
                            "this run may have lengthened it again, to its present 104 bytes"));
    const std::string expected = original.substr(0, 50) + std::string(53, '\0') + "0";
    EXPECT_TRUE(read_file(path_) == expected);
    EXPECT_EQ(read_file(log), "103 1\n");
}

// Whether another program writes the demo is asked with a lease. Where the
// system gives no answer (leases not permitted, as to a user who does not
// own the file, or not supported, as on NFS), the run goes on as before,
// even with a writer; a lease refused means a writer, and the demo is left
// alone.
struct lease_case {
    const char* name;
    int lease_errno;  // what every attempt to take a lease fails with
    bool writer;      // whether this test holds the demo open for writing
    bool refused;
    friend void PrintTo(const lease_case& c, std::ostream* out) { *out << c.name; }
};

class lease_answer : public ::testing::TestWithParam<lease_case> {
protected:
    temp_dir dir_;
};

TEST_P(lease_answer, decides_whether_the_demo_is_refused) {
    const lease_case& c = GetParam();
    const std::string path = dir_.file("demo.dem");
    write_file(path, "xx+showscores");
    const int held = c.writer ? ::open(path.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    ASSERT_EQ(held >= 0, c.writer);
    const run_result run =
        run_hooked(path, {"QUORVANE_HOOK_LEASE_ERRNO=" + std::to_string(c.lease_errno)});
    if (held >= 0) {
        ::close(held);
    }
    expect_refused_as_written_elsewhere_or_patched(run, path, "xx+showscores", c.refused);
}

INSTANTIATE_TEST_SUITE_P(table, lease_answer,
                         ::testing::Values(lease_case{"not_permitted", EACCES, true, false},
                                           lease_case{"not_supported", EINVAL, true, false},
                                           lease_case{"refused", EAGAIN, false, true}),
                         case_name{});

// A reader that goes away after the first line (`quorvane demo.dem | head
// -1`) while the run reads a slow disk: the run still patches the file and
// exits with 0, its later lines dropped.
TEST_F(hooked, reader_gone_after_the_first_line_leaves_a_completed_run) {
    if (programs_are_emulated()) {
        GTEST_SKIP() << "a host program (bash) cannot start this build's programs, which run "
                        "under an emulator";
    }
    QUORVANE_SKIP_UNLESS_KERNEL_REPORT_READ();
    write_file(path_, file_with_scoreboards(4 * chunk, {5000}));
    const run_result run = run_program(
        "/bin/bash", {"-c", R"(env $1 QUORVANE_HOOK_SLOW_READ_US=100000 "$2" "$3" | head -n 1
                  echo "status ${PIPESTATUS[0]}")",
                      "bash", forced_path_words(read_path::reads, dir_.path() / "kernel-report"),
                      QUORVANE_BINARY, path_});
    EXPECT_EQ(run.output, "Working on " + path_ + "...\nstatus 0\n") << describe(run);
    EXPECT_EQ(read_file(path_), reference_patch(file_with_scoreboards(4 * chunk, {5000})).bytes);
}

// The "OFFSET LENGTH" (or "ADDRESS LENGTH") pairs of a hook's log, which may never have been made.
std::vector<std::pair<std::uint64_t, std::uint64_t>> logged_pairs(const std::string& log) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    if (!std::filesystem::exists(log)) {
        return pairs;
    }
    std::istringstream lines(read_file(log));
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    while (lines >> first >> second) {
        pairs.emplace_back(first, second);
    }
    return pairs;
}

// Every read lands at a page-aligned address, the first one and those
// after it, behind which the carried-over bytes sit; so do the open's
// looks at the file's first bytes and at its last, before them.
TEST_F(hooked, every_read_lands_on_a_page_boundary) {
    QUORVANE_SKIP_UNLESS_KERNEL_REPORT_READ();
    const std::string log = dir_.file("reads.log");
    write_file(path_, file_with_scoreboards(3 * chunk + 777, {5, chunk - 4}));
    const run_result run = run_hooked(path_, {"QUORVANE_HOOK_READ_LOG=" + log}, read_path::reads);
    ASSERT_EQ(run.status, 0) << describe(run);
    std::vector<std::uint64_t> lengths;
    for (const auto& [address, length] : logged_pairs(log)) {
        EXPECT_EQ(address % page, 0U) << "a read of " << length << " bytes at " << address;
        lengths.push_back(length);
    }
    const std::vector<std::uint64_t> whole_file{
        archive_header_size, zip_end_search_size, chunk, chunk, chunk, 777};
    EXPECT_EQ(lengths, whole_file);
}

// Through views, the file is never read (but for the open's looks at its
// first and last bytes), markers or not; where the system refuses a view,
// the file is read from that window on, and patched all the same.
struct viewed_case {
    const char* name;
    std::vector<std::size_t> markers;  // where each "+showscores" starts
    const char* map_fault;             // a refusal of views, or none
    std::vector<std::uint64_t> views;  // the windows viewed, by offset
    std::uint64_t read_from;           // where reading starts
    friend void PrintTo(const viewed_case& c, std::ostream* out) { *out << c.name; }
};

// Three whole windows and a few bytes of a fourth.
constexpr std::uint64_t window = mapped_window;
constexpr std::size_t viewed_size = 3 * mapped_window + 123;

const std::vector<viewed_case>& viewed_cases() {
    const std::vector<std::uint64_t> all{0, window, 2 * window, 3 * window};
    static const std::vector<viewed_case> cases{
        {"no_marker", {}, nullptr, all, viewed_size},
        {"in_the_first_window", {100}, nullptr, all, viewed_size},
        // Its first byte is the first window's; the window's view holds the
        // bytes that it reaches into the next window.
        {"straddling_the_first_windows_end", {window - 5}, nullptr, all, viewed_size},
        {"starting_the_second_window", {window, 2 * window + 7}, nullptr, all, viewed_size},
        {"in_every_window",
         {100, window - 11, window + 4000, 2 * window - 5, 3 * window + 1},
         nullptr,
         all,
         viewed_size},
        {"in_the_last_bytes", {viewed_size - marker_length}, nullptr, all, viewed_size},
        {"views_refused", {100, 2 * window + 100}, "mmap:19:1:1", {}, 0},
        {"views_refused_after_the_first", {100, 2 * window + 100}, "mmap:12:2:1", {0}, window},
        // A view whose pages cannot be read in (EFAULT) is given up, and the
        // file is read from its window on; a kernel without the populate
        // (EINVAL) faults the pages in as they are scanned, and the views go
        // on.
        {"populate_fails", {100, 2 * window + 100}, "madvise:14:1:1", {0}, 0},
        {"populate_fails_after_the_first",
         {100, 2 * window + 100},
         "madvise:14:2:1",
         {0, window},
         window},
        {"populate_unsupported", {100, 2 * window + 100}, "madvise:22:1:1", all, viewed_size},
    };
    return cases;
}

class viewed_file : public forced_test<viewed_case> {};

TEST_P(viewed_file, to_the_end_or_read_from_a_refused_window) {
    const viewed_case& c = GetParam();
    const std::string path = dir_.file("demo.dem");
    const std::string maps = dir_.file("maps.log");
    const std::string reads = dir_.file("reads.log");
    const std::string original = file_with_scoreboards(viewed_size, c.markers);
    write_file(path, original);
    std::vector<std::string> env{"QUORVANE_HOOK_MAP_LOG=" + maps,
                                 "QUORVANE_HOOK_READ_LOG=" + reads};
    if (c.map_fault != nullptr) {
        env.push_back(std::string("QUORVANE_HOOK_FAULT=") + c.map_fault);
        env.push_back("QUORVANE_HOOK_FAULT_LOG=" + dir_.file("faults.log"));
    }
    const run_result run = run_hooked(path, env, read_path::views);
    EXPECT_EQ(run.output, done_output(path, 0, c.markers.size())) << describe(run);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(read_file(path) == reference_patch(original).bytes);

    std::vector<std::uint64_t> viewed;
    for (const auto& [offset, length] : logged_pairs(maps)) {
        viewed.push_back(offset);
        EXPECT_EQ(length,
                  std::min<std::uint64_t>(window + marker_length - 1, viewed_size - offset));
    }
    EXPECT_EQ(viewed, c.views);
    std::uint64_t read = 0;
    for (const auto& [address, length] : logged_pairs(reads)) {
        read += length;
    }
    EXPECT_EQ(read, archive_header_size + zip_end_search_size + viewed_size - c.read_from);
}

INSTANTIATE_TEST_SUITE_P(table, viewed_file, ::testing::ValuesIn(viewed_cases()), case_name{});

// The tool takes views or reads as the kernel's report says, with nothing
// set by the user: reads where every return within the kernel is costly,
// as on the AMD EPYC (Zen 4) measured, whose returns are made to
// mispredict; views elsewhere, as on the Intel Xeon measured, or where
// nothing is reported. Told by what it does: views (maps) or reads past the open's
// looks, and the same bytes either way.
struct path_choice_case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> report;  // file, first line
    read_path expected;
    friend void PrintTo(const path_choice_case& c, std::ostream* out) { *out << c.name; }
};

const std::vector<path_choice_case>& path_choice_cases() {
    static const std::vector<path_choice_case> cases{
        {"safe_ret_of_the_epyc",
         {{"spec_rstack_overflow", "Mitigation: Safe RET"},
          {"retbleed", "Not affected"},
          {"meltdown", "Not affected"}},
         read_path::reads},
        {"retpolines_of_the_xeon",
         {{"spec_rstack_overflow", "Not affected"},
          {"retbleed", "Vulnerable"},
          {"meltdown", "Not affected"}},
         read_path::views},
        {"untrained_return_thunk",
         {{"retbleed", "Mitigation: untrained return thunk; SMT vulnerable"}},
         read_path::reads},
        // Costly entries into the kernel, but one for each view.
        {"page_table_isolation", {{"meltdown", "Mitigation: PTI"}}, read_path::views},
        {"enhanced_ibrs", {{"retbleed", "Mitigation: Enhanced IBRS"}}, read_path::views},
        {"nothing_reported", {}, read_path::views},
    };
    return cases;
}

class path_choice : public forced_test<path_choice_case> {
protected:
    void SetUp() override { QUORVANE_SKIP_UNLESS_KERNEL_REPORT_READ(); }
};

TEST_P(path_choice, follows_the_kernels_report) {
    const path_choice_case& c = GetParam();
    const std::filesystem::path report = dir_.path() / "report";
    std::filesystem::create_directories(report);
    for (const auto& [name, line] : c.report) {
        write_file((report / name).string(), std::string(line) + "\n");
    }
    const std::string path = dir_.file("demo.dem");
    const std::string maps = dir_.file("maps.log");
    const std::string reads = dir_.file("reads.log");
    const std::vector<std::size_t> markers{100, window - 5, 2 * window + 7};
    const std::string original = file_with_scoreboards(viewed_size, markers);
    write_file(path, original);
    const run_result run =
        run_hooked(path, {"QUORVANE_HOOK_KERNEL_REPORT=" + report.string(),
                          "QUORVANE_HOOK_MAP_LOG=" + maps, "QUORVANE_HOOK_READ_LOG=" + reads});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.output, done_output(path, 0, markers.size()));
    EXPECT_TRUE(read_file(path) == reference_patch(original).bytes);
    std::uint64_t read = 0;
    for (const auto& [address, length] : logged_pairs(reads)) {
        read += length;
    }
    const std::uint64_t looks = archive_header_size + zip_end_search_size;
    if (c.expected == read_path::views) {
        EXPECT_EQ(logged_pairs(maps).size(), 4U) << "not viewed";
        EXPECT_EQ(read, looks) << "read, not only viewed";
    } else {
        EXPECT_TRUE(logged_pairs(maps).empty()) << "viewed, not only read";
        EXPECT_EQ(read, looks + viewed_size) << "not read";
    }
}

INSTANTIATE_TEST_SUITE_P(table, path_choice, ::testing::ValuesIn(path_choice_cases()), case_name{});

// Cut short by another program while the file is viewed, or a page of a
// view that the disk fails to give: the run ends with the could-not-patch
// line, not with a signal, and writes nothing, so nothing is lengthened.
struct lost_view_case {
    const char* name;
    const char* hook;
    std::uint64_t value;  // the size cut to, or the page made unreadable
    std::string reason;
    // Where each "+showscores" starts: one at the very end, which a write
    // past a cut would bring back.
    std::vector<std::size_t> markers{viewed_size - marker_length};
    friend void PrintTo(const lost_view_case& c, std::ostream* out) { *out << c.name; }
};

std::string shrank_to(std::uint64_t size) {
    return "read failed: the file shrank to " + std::to_string(size) + " bytes during the run";
}

const std::vector<lost_view_case>& lost_view_cases() {
    constexpr const char* cut = "QUORVANE_HOOK_CUT_AFTER_MAP";
    constexpr const char* unreadable = "QUORVANE_HOOK_UNREADABLE_AFTER_MAP";
    static const std::vector<lost_view_case> cases{
        {"cut_to_nothing", cut, 0, shrank_to(0)},
        {"cut_inside_the_window_viewed", cut, window / 2, shrank_to(window / 2)},
        {"cut_inside_a_later_window", cut, window + 3 * page, shrank_to(window + 3 * page)},
        // No page of the view is missing: the end of the last one reads as
        // zeros, and only the file's size tells.
        {"cut_inside_the_last_page", cut, viewed_size - 20, shrank_to(viewed_size - 20)},
        // Between the open's look at the file's first bytes and the views.
        {"cut_after_the_first_bytes_were_read", "QUORVANE_HOOK_CUT_AFTER_READ", window / 2,
         shrank_to(window / 2)},
        // One byte short: the last marker is no longer whole, and no other
        // is found, so only the size stops a run that would count nothing.
        {"cut_by_one_byte_inside_the_last_marker", cut, viewed_size - 1,
         shrank_to(viewed_size - 1)},
        {"unreadable_page", unreadable, 100, "read failed: Input/output error"},
        // The view's last page, which holds the bytes after its window,
        // where a marker that straddles the window's end is looked at.
        {"unreadable_page_after_the_window",
         unreadable,
         window / 4096,
         "read failed: Input/output error",
         {window - 5, viewed_size - marker_length}},
    };
    return cases;
}

class lost_view : public forced_test<lost_view_case> {};

TEST_P(lost_view, ends_the_run_with_the_could_not_patch_line_and_no_write) {
    const lost_view_case& c = GetParam();
    const std::string path = dir_.file("demo.dem");
    const std::string writes = dir_.file("writes.log");
    std::string expected = file_with_scoreboards(viewed_size, c.markers);
    write_file(path, expected);
    if (c.hook != std::string_view("QUORVANE_HOOK_UNREADABLE_AFTER_MAP")) {
        expected.resize(c.value);
    }
    const run_result run = run_hooked(
        path,
        {std::string(c.hook) + "=" + std::to_string(c.value), "QUORVANE_HOOK_WRITE_LOG=" + writes},
        read_path::views);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.output, failed_output(path, c.reason));
    EXPECT_TRUE(read_file(path) == expected);
    EXPECT_FALSE(std::filesystem::exists(writes)) << read_file(writes);
}

INSTANTIATE_TEST_SUITE_P(table, lost_view, ::testing::ValuesIn(lost_view_cases()), case_name{});

// One of the open's looks at the file, which tell an archive, fails (the
// `read`-th read, 1 for its first bytes, 2 for its last): the run reports
// that read's error and neither views, reads nor writes anything more, since
// it cannot tell what the file is.
void expect_a_failed_look_to_end_the_run(const temp_dir& dir, const std::string& path, int read) {
    const std::string original = file_with_scoreboards(100000, {100, 50000});
    write_file(path, original);
    const std::string log = dir.file("calls.log");
    const run_result run = run_hooked(
        path, {"QUORVANE_HOOK_FAULT=pread:5:" + std::to_string(read) + ":0",
               "QUORVANE_HOOK_FAULT_LOG=" + dir.file("faults"), "QUORVANE_HOOK_MAP_LOG=" + log,
               "QUORVANE_HOOK_READ_LOG=" + log, "QUORVANE_HOOK_WRITE_LOG=" + log});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.output, failed_output(path, "read failed: Input/output error"));
    EXPECT_EQ(read_file(dir.file("faults")), "pread " + std::to_string(read) + " 5\n");
    EXPECT_TRUE(read_file(path) == original);
    // The reads up to the failed one, each logged before it is made; nothing
    // after it.
    std::vector<std::uint64_t> lengths;
    for (const auto& [address, length] : logged_pairs(log)) {
        lengths.push_back(length);
    }
    const std::vector<std::uint64_t> looks{archive_header_size, zip_end_search_size};
    EXPECT_EQ(lengths, std::vector<std::uint64_t>(looks.begin(), looks.begin() + read))
        << read_file(log);
}

TEST_F(hooked, failed_read_of_the_first_bytes_ends_the_run_before_anything_else) {
    expect_a_failed_look_to_end_the_run(dir_, path_, 1);
}

TEST_F(hooked, failed_read_of_the_last_bytes_ends_the_run_before_anything_else) {
    expect_a_failed_look_to_end_the_run(dir_, path_, 2);
}

// The size cannot be taken when the file is opened: the run ends with the
// size's error, and nothing is read or written.
TEST_F(hooked, failed_size_at_the_open_ends_the_run_before_anything_is_read) {
    const std::string original = file_with_scoreboards(100000, {100, 50000});
    write_file(path_, original);
    const std::string log = dir_.file("calls.log");
    const run_result run = run_hooked(
        path_, {"QUORVANE_HOOK_FAULT=lseek:5:1:0", "QUORVANE_HOOK_FAULT_LOG=" + dir_.file("faults"),
                "QUORVANE_HOOK_MAP_LOG=" + log, "QUORVANE_HOOK_READ_LOG=" + log,
                "QUORVANE_HOOK_WRITE_LOG=" + log});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.output, failed_output(path_, "size failed: Input/output error"));
    EXPECT_EQ(read_file(dir_.file("faults")), "lseek 1 5\n");
    EXPECT_TRUE(read_file(path_) == original);
    EXPECT_FALSE(std::filesystem::exists(log)) << read_file(log);
}

// What a terminal `width` columns wide (0: wide enough for any line) shows
// after `raw`, the bytes written to it: a carriage return goes back to the
// start of the row, a line feed to a new row, and any other byte is written
// over what stands there. Writing the last column of a row moves on to the
// start of the next at once, as the Windows console does and as terminals
// without a deferred wrap do, so a line as wide as the terminal leaves its
// row behind. Trailing blanks are dropped.
std::vector<std::string> screen_after(const std::string& raw, std::size_t width = 0) {
    std::vector<std::string> lines{""};
    std::size_t row = 0;
    std::size_t column = 0;
    const auto next_row = [&] {
        if (++row == lines.size()) {
            lines.emplace_back();
        }
        column = 0;
    };
    for (const char c : raw) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            next_row();
        } else {
            std::string& line = lines[row];
            if (column < line.size()) {
                line[column] = c;
            } else {
                line.resize(column, ' ');
                line += c;
            }
            if (++column == width) {
                next_row();
            }
        }
    }
    for (std::string& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// A slow disk: 16 reads at 0.1 s each. On a terminal (a pty
// made by `script`), the progress line shows after a second and is gone at
// the end: the screen holds exactly the usual three lines. With standard
// error going to a pipe, nothing of it is written. Three runs of 1.6 s.
TEST_F(hooked, progress_shows_on_a_terminal_only_and_is_erased_at_the_end) {
    if (programs_are_emulated()) {
        GTEST_SKIP() << "a host program (script) cannot start this build's programs, which run "
                        "under an emulator";
    }
    ASSERT_STRNE(QUORVANE_SCRIPT, "") << "script (util-linux) is not installed";
    QUORVANE_SKIP_UNLESS_KERNEL_REPORT_READ();
    write_file(path_, file_with_scoreboards(16 * chunk, {5000}));
    const std::string slow = "QUORVANE_HOOK_SLOW_READ_US=100000";
    const std::string command =
        "env " + reads_words() + " " + slow + " " + QUORVANE_BINARY + " " + path_;
    const std::string of_total = " of " + std::to_string(16 * chunk >> 20U) + ".0 MiB (";
    const run_result terminal = run_program(QUORVANE_SCRIPT, {"-qec", command, "/dev/null"});
    ASSERT_EQ(terminal.status, 0) << describe(terminal);
    EXPECT_NE(terminal.output.find(of_total), std::string::npos) << terminal.output;
    const std::vector<std::string> expected{"Working on " + path_ + "...",
                                            "Removed 0 commandmenu popups and 1 scoreboard popups!",
                                            "Tasselbury 2005"};
    EXPECT_EQ(screen_after(terminal.output), expected) << terminal.output;

    // Standard output in a file, standard error on the terminal: the
    // terminal ends up blank, the line erased rather than left behind.
    write_file(path_, file_with_scoreboards(16 * chunk, {5000}));
    const std::string saved = dir_.file("output.txt");
    const run_result erased =
        run_program(QUORVANE_SCRIPT, {"-qec", command + " >" + saved, "/dev/null"});
    ASSERT_EQ(erased.status, 0) << describe(erased);
    EXPECT_NE(erased.output.find(of_total), std::string::npos) << erased.output;
    EXPECT_EQ(screen_after(erased.output), std::vector<std::string>{}) << erased.output;
    EXPECT_EQ(read_file(saved), done_output(path_, 0, 1));

    write_file(path_, file_with_scoreboards(16 * chunk, {5000}));
    const run_result piped = run_hooked(path_, {slow}, read_path::reads);
    EXPECT_EQ(piped.status, 0) << describe(piped);
    EXPECT_EQ(piped.output, done_output(path_, 0, 1));
    EXPECT_EQ(piped.errors, "");
}

// On a narrow terminal the progress line is cut to one column less than
// its width, so that it never reaches the last column and leaves a row
// behind: the screen ends up holding the three lines of a completed run
// alone, each wrapped as the terminal wraps it. At 4 columns the share
// alone ("62%") fills the line's room exactly; at 3 it is one column too
// wide and is cut ("62"). Four runs of 1.6 s.
struct narrow_case {
    std::size_t width;
    const char* shown;  // what one of the progress lines shown must be
};

TEST_F(hooked, progress_on_a_narrow_terminal_never_wraps) {
    if (programs_are_emulated()) {
        GTEST_SKIP() << "a host program (script) cannot start this build's programs, which run "
                        "under an emulator";
    }
    ASSERT_STRNE(QUORVANE_SCRIPT, "") << "script (util-linux) is not installed";
    QUORVANE_SKIP_UNLESS_KERNEL_REPORT_READ();
    for (const narrow_case& c : {narrow_case{30, "\r[0-9.]+ MiB of [0-9.]+ MiB \\([0-9]+%\\) *\r"},
                                 narrow_case{20, "\r[0-9]+% *\r"}, narrow_case{4, "\r[0-9]+% *\r"},
                                 narrow_case{3, "\r[0-9]+ *\r"}}) {
        SCOPED_TRACE(std::to_string(c.width) + " columns");
        write_file(path_, file_with_scoreboards(16 * chunk, {5000}));
        const std::string command = "stty cols " + std::to_string(c.width) + " rows 40; env " +
                                    reads_words() + " QUORVANE_HOOK_SLOW_READ_US=100000 " +
                                    QUORVANE_BINARY + " demo.dem";
        const run_result run =
            run_program(QUORVANE_SCRIPT, {"-qec", command, "/dev/null"}, dir_.path().string());
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_TRUE(std::regex_search(run.output, std::regex(c.shown)))
            << "no such progress line shown: " << run.output;
        std::vector<std::string> expected;
        for (const std::string line :
             {"Working on demo.dem...", "Removed 0 commandmenu popups and 1 scoreboard popups!",
              "Tasselbury 2005"}) {
            for (std::size_t at = 0; at < line.size(); at += c.width) {
                std::string row = line.substr(at, c.width);
                expected.push_back(row.erase(row.find_last_not_of(' ') + 1));
            }
            if (line.size() % c.width == 0) {
                expected.emplace_back();  // the row that writing the last column moved on to
            }
        }
        while (expected.back().empty()) {
            expected.pop_back();
        }
        EXPECT_EQ(screen_after(run.output, c.width), expected) << run.output;
    }
}

// The terminal made narrower during the run, as a player drags its window:
// its width is asked again before each progress line and before the line
// is erased, so nothing written after that, blanks over a wider line
// included, reaches the new last column. Narrowed from 40 columns to 10
// right after the first progress line, which the lines after it replace,
// or as the run syncs, after the last, which the erasing replaces. Two runs
// of 1.6 s.
TEST_F(hooked, progress_follows_a_terminal_narrowed_during_the_run) {
    if (programs_are_emulated()) {
        GTEST_SKIP() << "a host program (script) cannot start this build's programs, which run "
                        "under an emulator";
    }
    ASSERT_STRNE(QUORVANE_SCRIPT, "") << "script (util-linux) is not installed";
    QUORVANE_SKIP_UNLESS_KERNEL_REPORT_READ();
    for (const std::string when : {"progress", "sync"}) {
        SCOPED_TRACE("narrowed at the " + when);
        write_file(path_, file_with_scoreboards(16 * chunk, {5000}));
        const std::string command =
            "stty cols 40 rows 40; env " + reads_words() + " QUORVANE_HOOK_SLOW_READ_US=100000" +
            " QUORVANE_HOOK_NARROW=" + when + ":10 " + QUORVANE_BINARY + " demo.dem";
        const run_result run =
            run_program(QUORVANE_SCRIPT, {"-qec", command, "/dev/null"}, dir_.path().string());
        ASSERT_EQ(run.status, 0) << describe(run);
        // What each write on the progress line's row put there, in order.
        const std::string working = "Working on demo.dem...\r\n";
        ASSERT_TRUE(run.output.starts_with(working)) << run.output;
        const std::size_t removed = run.output.find("Removed ");
        ASSERT_NE(removed, std::string::npos) << run.output;
        std::vector<std::string> writes;
        std::istringstream row(run.output.substr(working.size(), removed - working.size()));
        for (std::string piece; std::getline(row, piece, '\r');) {
            if (!piece.empty()) {
                writes.push_back(piece);
            }
        }
        ASSERT_GE(writes.size(), 3U) << run.output;  // two lines at least, and the erasing
        const std::size_t narrowed = when == "progress" ? 1 : writes.size() - 1;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if (i < narrowed) {
                EXPECT_GT(writes[i].size(), 9U) << "line " << i << " was not shown at 40 columns";
            } else {
                EXPECT_LE(writes[i].size(), 9U) << "line " << i << " reaches the 10th column";
            }
        }
        EXPECT_EQ(writes.back(), std::string(when == "progress" ? writes.back().size() : 9, ' '));
    }
}

// The size is taken at the open: a marker appended while the progress line
// is being printed lies past it and is left alone.
TEST_F(hooked, bytes_appended_as_the_progress_line_is_printed_are_not_scanned) {
    write_file(path_, std::string(5000, '.') + "+showscores");
    const run_result run = run_hooked(path_, {"QUORVANE_HOOK_APPEND_AT_FLUSH=" + path_});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.output, done_output(path_, 0, 1));
    EXPECT_EQ(read_file(path_), std::string(5000, '.') + "+sh0wscores+showscores");
}

// The lines and the status of a run that refused to open `path`.
void expect_not_opened(const run_result& run, const std::string& path, const std::string& reason) {
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.output, "Could not open " + path + std::string(line_end));
    EXPECT_EQ(run.errors, "quorvane: " + path + ": " + reason + "\n");
}

// The path passes the look as a regular file that someone may write, and
// is changed just before one of the two opens: the probe's, for reading
// only, which asks whether another program writes the file, or the open
// for update. Each open's result is looked at again, so the change is
// refused: something that is not a regular file, a file with no write bit,
// a file other than the one probed, or none. A change before the probe is
// refused before anything is opened for writing.
struct open_race_case {
    const char* name;
    const char* before;  // "probe" or "update"
    std::string change;  // "rename" (the replacement renamed over the path), "chmod=444", "remove"
    void (*make)(const std::string& replacement);  // the replacement, where one is renamed
    std::string reason;
    friend void PrintTo(const open_race_case& c, std::ostream* out) { *out << c.name; }
};

// What a run on a file that nobody but root could write in its place is
// refused for: root opens it, finds no write bit and refuses it; anyone
// else is refused by the system.
std::string write_bits_gone() {
    return ::geteuid() == 0 ? std::string(read_only_file) : std::strerror(EACCES);
}

const std::vector<open_race_case>& open_race_cases() {
    const auto fifo = [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
    const auto read_only = [](const std::string& at) {
        write_file(at, "+commandmenu");
        ASSERT_EQ(::chmod(at.c_str(), 0444), 0);
    };
    const auto writable = [](const std::string& at) { write_file(at, "+commandmenu"); };
    const std::string not_regular(not_a_regular_file);
    const std::string missing = std::strerror(ENOENT);
    static const std::vector<open_race_case> cases{
        {"fifo_before_the_probe", "probe", "rename", fifo, not_regular},
        {"read_only_file_before_the_probe", "probe", "rename", read_only,
         std::string(read_only_file)},
        {"write_bits_taken_before_the_probe", "probe", "chmod=444", nullptr,
         std::string(read_only_file)},
        {"removed_before_the_probe", "probe", "remove", nullptr, missing},
        {"fifo_before_the_update", "update", "rename", fifo, not_regular},
        {"symlink_to_a_device_before_the_update", "update", "rename",
         [](const std::string& at) { ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0); },
         not_regular},
        {"another_file_before_the_update", "update", "rename", writable,
         std::string(replaced_during_open)},
        {"write_bits_taken_before_the_update", "update", "chmod=444", nullptr, write_bits_gone()},
        {"removed_before_the_update", "update", "remove", nullptr, missing},
    };
    return cases;
}

class changed_at_open : public ::testing::TestWithParam<open_race_case> {
protected:
    temp_dir dir_;
};

TEST_P(changed_at_open, is_refused_and_nothing_is_written) {
    const open_race_case& c = GetParam();
    const std::string path = dir_.file("demo.dem");
    const std::string original = dir_.file("original.link");  // the demo, whatever its path
    const std::string replacement = dir_.file("replacement");
    write_file(path, "+showscores");
    ASSERT_EQ(::link(path.c_str(), original.c_str()), 0);
    std::string change = c.change;
    if (c.make != nullptr) {
        c.make(replacement);
        change += "=" + replacement;
    }
    // What the folder sees opened for writing and closed, as another
    // program would.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir_.path().c_str(), IN_CLOSE_WRITE), 0);

    const run_result run =
        run_hooked(path, {"QUORVANE_HOOK_AT_OPEN=" + std::string(c.before) + ":" + change});
    std::array<char, 4096> events{};
    const ssize_t closed_after_writing = ::read(watch, events.data(), events.size());
    ::close(watch);
    expect_not_opened(run, path, c.reason);
    EXPECT_EQ(read_file(original), "+showscores");
    if (c.make != nullptr) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(replacement)))
            << "the swap did not happen";
    }
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) {
        EXPECT_EQ(read_file(path), c.make != nullptr ? "+commandmenu" : "+showscores");
    }
    if (c.before == std::string_view("probe")) {
        EXPECT_EQ(closed_after_writing, -1) << "something was opened for writing";
    }
}

INSTANTIATE_TEST_SUITE_P(table, changed_at_open, ::testing::ValuesIn(open_race_cases()),
                         case_name{});

// The file that the open for update finds has the inode number of the one
// probed, on another file system: only the device tells them apart. Two
// fresh tmpfs file systems, mounted in a mount namespace of this test's
// own, give their first files the same number; the path is a symbolic link
// to the first, and a link to the second is renamed over it.
TEST_F(hooked, same_inode_number_on_another_device_is_refused_as_replaced) {
    if (::geteuid() != 0) {
        QUORVANE_SKIP_FOR_WANT_OF("mounting a file system needs root");
    }
    // Root in a container may still lack the leave to make one
    // (CAP_SYS_ADMIN).
    if (::unshare(CLONE_NEWNS) != 0) {
        QUORVANE_SKIP_FOR_WANT_OF(std::string("a mount namespace of the test's own: unshare: ") +
                                  std::strerror(errno));
    }
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    const std::array<std::string, 2> mounts{dir_.file("first"), dir_.file("second")};
    struct unmount_at_end {
        const std::array<std::string, 2>& points;
        ~unmount_at_end() {
            for (const std::string& point : points) {
                (void)::umount2(point.c_str(), MNT_DETACH);
            }
        }
    } unmount{mounts};
    for (const std::string& point : mounts) {
        std::filesystem::create_directory(point);
        ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m"), 0)
            << std::strerror(errno);
    }
    const std::string probed = mounts[0] + "/demo.dem";
    const std::string found = mounts[1] + "/demo.dem";
    write_file(probed, "+showscores");
    write_file(found, "+commandmenu");
    struct stat first {};
    struct stat second {};
    ASSERT_EQ(::stat(probed.c_str(), &first), 0);
    ASSERT_EQ(::stat(found.c_str(), &second), 0);
    ASSERT_EQ(first.st_ino, second.st_ino) << "the two files do not share an inode number";
    ASSERT_NE(first.st_dev, second.st_dev);
    const std::string replacement = dir_.file("replacement");
    ASSERT_EQ(::symlink(probed.c_str(), path_.c_str()), 0);
    ASSERT_EQ(::symlink(found.c_str(), replacement.c_str()), 0);

    const run_result run =
        run_hooked(path_, {"QUORVANE_HOOK_AT_OPEN=update:rename=" + replacement});
    expect_not_opened(run, path_, std::string(replaced_during_open));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(replacement)))
        << "the swap did not happen";
    EXPECT_EQ(read_file(probed), "+showscores");
    EXPECT_EQ(read_file(found), "+commandmenu");
}

// The open's look at what it opened, or its clearing of the flag that kept
// a FIFO's open from blocking, fails: the file is not opened, and the
// system's reason is told.
struct open_fault_case {
    const char* name;
    const char* fault;   // QUORVANE_HOOK_FAULT
    const char* struck;  // the fault log: the call that failed
    friend void PrintTo(const open_fault_case& c, std::ostream* out) { *out << c.name; }
};

class open_fault : public ::testing::TestWithParam<open_fault_case> {
protected:
    temp_dir dir_;
};

TEST_P(open_fault, is_told_and_the_file_left_alone) {
    const std::string path = dir_.file("demo.dem");
    const std::string log = dir_.file("faults.log");
    write_file(path, "+showscores");
    const run_result run = run_hooked(path, {std::string("QUORVANE_HOOK_FAULT=") + GetParam().fault,
                                             "QUORVANE_HOOK_FAULT_LOG=" + log});
    expect_not_opened(run, path, std::strerror(EIO));
    EXPECT_EQ(read_file(path), "+showscores");
    ASSERT_TRUE(std::filesystem::exists(log)) << "no fault was injected";
    EXPECT_EQ(read_file(log), GetParam().struck);
}

INSTANTIATE_TEST_SUITE_P(
    table, open_fault,
    ::testing::Values(open_fault_case{"probe_looked_at", "fstat:5:1:0", "fstat 1 5\n"},
                      open_fault_case{"update_looked_at", "fstat:5:2:0", "fstat 2 5\n"},
                      open_fault_case{"flags_read", "F_GETFL:5:1:0", "F_GETFL 1 5\n"},
                      open_fault_case{"flags_set", "F_SETFL:5:1:0", "F_SETFL 1 5\n"}),
    case_name{});

}  // namespace
}  // namespace quorvane::testing
