// Failures the tool cannot prevent, made to happen on purpose: I/O errors
// injected with libfiu's fiu-run, and the tool killed at random moments.
// Whatever happens, the file keeps its length and differs from the original
// only at replaced marker bytes, a failure says so, and a clean rerun
// gives the finished file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "demo_patcher/demo_patcher.h"
#include "forced_path.h"
#include "test_support.h"

namespace quorvane::testing {
namespace {

// The files are made of chunks as long as a view, a whole number of reads
// of any size the tool chooses: the same file has several windows whichever
// way it is looked at.
constexpr std::size_t chunk_size = mapped_window;

// Pseudo-random bytes without a "+", with markers in every chunk: in the
// middle, straddling the chunk's end, and at the end of the file.
std::string demo_with_markers(std::size_t chunks, std::size_t spacing = 0) {
    // One chunk of random bytes, repeated: quick to make even for 256 MiB.
    std::string block(chunk_size, '\0');
    std::minstd_rand random(42);
    for (char& byte : block) {
        byte = static_cast<char>(random() % 256);
        byte = byte == '+' ? '*' : byte;
    }
    std::string bytes;
    bytes.reserve(chunks * chunk_size + 123);
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        bytes += block;
    }
    bytes.append(block, 0, 123);
    const auto plant = [&bytes](std::size_t at, std::size_t kind) {
        bytes.replace(at, 11, kind % 2 == 0 ? "+showscores" : "+commandmen");
    };
    if (spacing != 0) {
        for (std::size_t at = 100, kind = 0; at + 11 < bytes.size(); at += spacing, ++kind) {
            plant(at, kind);
        }
    }
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        plant(chunk * chunk_size + 1000, chunk);
        plant((chunk + 1) * chunk_size - 5, chunk + 1);
    }
    plant(bytes.size() - 11, 0);
    return bytes;
}

// Markers back to back, both kinds, for `size` bytes: a whole read's
// replacements go out in one write.
std::string packed_demo(std::size_t size) {
    std::string bytes;
    bytes.reserve(size + 22);
    while (bytes.size() < size) {
        bytes += "+showscores+commandmen";
    }
    bytes.resize(size);
    return bytes;
}

// The two kinds of file that the fault and kill tests run on.
enum class file_kind { spread, packed };

std::string demo_of_kind(file_kind kind, std::size_t chunks, std::size_t spacing = 0) {
    return kind == file_kind::packed ? packed_demo(chunks * chunk_size + 123)
                                     : demo_with_markers(chunks, spacing);
}

std::string kind_name(file_kind kind) { return kind == file_kind::packed ? "packed" : "spread"; }

enum class outcome { completes, fails };

struct fault_case {
    const char* name;
    // Injected either by fiu-run, or by the preloaded test library, which
    // counts calls: "F:E:FIRST:EVERY" fails call FIRST of F with errno E,
    // and every EVERY-th call after it.
    std::vector<std::string> fiu_commands;
    const char* counted_fault;
    outcome expected;
    std::string reason;  // of the could-not-patch line, where the run fails
    // The path that a run with a counted fault is made to take: the calls
    // counted are those of that path.
    read_path path = read_path::reads;
    friend void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }
};

const std::vector<fault_case>& fault_cases() {
    static const std::vector<fault_case> cases{
        {"every_read_fails",
         {"enable name=posix/io/rw/pread,failinfo=5"},
         nullptr,
         outcome::fails,
         "read failed: Input/output error"},
        {"every_write_fails",
         {"enable name=posix/io/rw/pwrite,failinfo=28"},
         nullptr,
         outcome::fails,
         "write failed: No space left on device"},
        {"sync_fails",
         {"enable name=posix/io/sync/fdatasync,failinfo=5"},
         nullptr,
         outcome::fails,
         "sync failed: Input/output error"},
        {"close_fails",
         {"enable name=posix/io/oc/close,failinfo=5"},
         nullptr,
         outcome::fails,
         "close failed: Input/output error"},
        // The first failure is the one reported, not the close's after it.
        {"write_and_then_close_fail",
         {"enable name=posix/io/rw/pwrite,failinfo=28", "enable name=posix/io/oc/close,failinfo=5"},
         nullptr,
         outcome::fails,
         "write failed: No space left on device"},
        {"a_later_read_fails",
         {},
         "pread:5:4:0",
         outcome::fails,
         "read failed: Input/output error"},
        {"a_later_write_fails",
         {},
         "pwrite:28:3:0",
         outcome::fails,
         "write failed: No space left on device"},
        {"short_reads", {"enable name=posix/io/rw/pread/reduce"}, nullptr, outcome::completes, ""},
        {"short_writes",
         {"enable name=posix/io/rw/pwrite/reduce"},
         nullptr,
         outcome::completes,
         ""},
        // The open for reading only and the open for update, each
        // interrupted once.
        {"opens_interrupted", {}, "open:4:1:2", outcome::completes, ""},
        {"reads_interrupted", {}, "pread:4:1:2", outcome::completes, ""},
        {"writes_interrupted", {}, "pwrite:4:1:2", outcome::completes, ""},
        {"a_later_write_fails_through_views",
         {},
         "pwrite:28:3:0",
         outcome::fails,
         "write failed: No space left on device",
         read_path::views},
        {"writes_interrupted_through_views",
         {},
         "pwrite:4:1:2",
         outcome::completes,
         "",
         read_path::views},
        // Asking the system to start writing a read's replacements early is
        // only a hint: when it fails, the sync at the end still decides.
        {"writeback_hints_fail", {}, "sync_file_range:5:1:1", outcome::completes, ""},
        {"writeback_hints_fail_through_views",
         {},
         "sync_file_range:5:1:1",
         outcome::completes,
         "",
         read_path::views},
        {"sync_interrupted",
         {"enable name=posix/io/sync/fdatasync,failinfo=4,onetime=1"},
         nullptr,
         outcome::completes,
         ""},
    };
    return cases;
}

class injected_fault : public ::testing::TestWithParam<std::tuple<fault_case, file_kind>> {
protected:
    void SetUp() override {
        if (std::get<0>(GetParam()).counted_fault != nullptr) {
            QUORVANE_SKIP_UNLESS_PATH_CAN_BE_FORCED(std::get<0>(GetParam()).path);
        }
        if (std::get<0>(GetParam()).counted_fault == nullptr && programs_are_emulated()) {
            GTEST_SKIP() << "fiu-run preloads the host's libfiu, which cannot go into this "
                            "build's programs, which run under an emulator";
        }
        if (std::get<0>(GetParam()).counted_fault == nullptr &&
            std::string(QUORVANE_FIU_RUN).empty()) {
            QUORVANE_SKIP_FOR_WANT_OF(
                "fiu-run is not installed (Debian: fiu-utils); no faults injected");
        }
    }

    // Runs the tool on `path` with the row's fault; where the preloaded
    // library injects it, also checks that it struck at least once.
    [[nodiscard]] run_result run_with_fault(const fault_case& c, const std::string& path) const {
        if (c.counted_fault != nullptr) {
            const std::string log = dir_.file("faults.log");
            std::filesystem::remove(log);
            std::vector<std::string> env = forced_path_env(c.path, dir_.path() / "kernel-report");
            env.push_back(std::string("QUORVANE_HOOK_FAULT=") + c.counted_fault);
            env.push_back("QUORVANE_HOOK_FAULT_LOG=" + log);
            run_result run = run_program(QUORVANE_BINARY, {path}, {}, {}, 60, env);
            EXPECT_TRUE(std::filesystem::exists(log)) << "no fault was injected";
            expect_path_taken(c.path, dir_.path() / "kernel-report");
            return run;
        }
        std::vector<std::string> args{"-x", "-f", ""};
        for (const std::string& command : c.fiu_commands) {
            args.insert(args.end(), {"-c", command});
        }
        args.insert(args.end(), {QUORVANE_BINARY, path});
        return run_program(QUORVANE_FIU_RUN, args, {}, {}, 60);
    }

    temp_dir dir_;
};

TEST_P(injected_fault, leaves_only_replaced_marker_bytes_and_says_so) {
    const fault_case& c = std::get<0>(GetParam());
    const std::string original = demo_of_kind(std::get<1>(GetParam()), 5);
    const reference_result all = reference_patch(original);
    const std::string& finished = all.bytes;
    const std::string path = dir_.file("demo.dem");
    write_file(path, original);
    const run_result faulty = run_with_fault(c, path);
    const bool failed = faulty.status != 0;
    EXPECT_EQ(failed, c.expected == outcome::fails) << describe(faulty);
    if (failed) {
        EXPECT_EQ(faulty.status, 1);
        EXPECT_EQ(faulty.output, failed_output(path, c.reason));
    } else {
        EXPECT_EQ(faulty.output, done_output(path, all.command_menu, all.scoreboard));
    }
    const std::string now = read_file(path);
    expect_only_marker_bytes_changed(original, now, finished);
    if (!failed) {
        EXPECT_TRUE(now == finished) << "a completed run left unpatched markers";
    }
    expect_rerun_finishes(path, finished);
}

INSTANTIATE_TEST_SUITE_P(table, injected_fault,
                         ::testing::Combine(::testing::ValuesIn(fault_cases()),
                                            ::testing::Values(file_kind::spread,
                                                              file_kind::packed)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    kind_name(std::get<1>(row.param));
                         });

// kill -9 at random moments, both while the file is scanned and written
// and while the writes are flushed to the disk: on 256 MiB with 4,000
// markers, and on 64 MiB packed with markers (6 million of them).
class killed_run : public ::testing::TestWithParam<file_kind> {};

TEST_P(killed_run, at_random_moments_the_file_holds_only_replaced_marker_bytes) {
    temp_dir dir;
    const std::string original = GetParam() == file_kind::packed
                                     ? packed_demo(std::size_t{64} << 20)
                                     : demo_with_markers(128, 65537);
    const std::string finished = reference_patch(original).bytes;
    const std::string path = dir.file("demo.dem");

    // How long a whole run takes, and how long the scan alone (no writes).
    using clock = std::chrono::steady_clock;
    write_file(path, original);
    auto start = clock::now();
    ASSERT_EQ(run_program(QUORVANE_BINARY, {path}).status, 0);
    const auto whole_run = clock::now() - start;
    ASSERT_TRUE(read_file(path) == finished);
    start = clock::now();
    ASSERT_EQ(run_program(QUORVANE_BINARY, {path}).status, 0);
    const auto scan_only = clock::now() - start;

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int killed = 0;
    constexpr int kills = 8;
    for (int round = 0; round < kills; ++round) {
        write_file(path, original);
        const auto span = round % 2 == 0 ? scan_only : whole_run;
        const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
        const std::chrono::microseconds delay(
            std::uniform_int_distribution<long long>(0, limit)(random));
        SCOPED_TRACE("kill after " + std::to_string(delay.count()) + " us");
        const int status = run_and_kill(QUORVANE_BINARY, {path}, delay);
        ASSERT_TRUE(status == 128 + 9 || status == 0) << "status " << status;
        killed += status == 128 + 9 ? 1 : 0;
        expect_only_marker_bytes_changed(original, read_file(path), finished);
        expect_rerun_finishes(path, finished);
    }
    EXPECT_GT(killed, 0) << "every run finished before its kill";
}

INSTANTIATE_TEST_SUITE_P(file, killed_run, ::testing::Values(file_kind::spread, file_kind::packed),
                         [](const auto& row) { return kind_name(row.param); });

}  // namespace
}  // namespace quorvane::testing
