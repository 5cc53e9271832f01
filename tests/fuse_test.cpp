// Runs stopped by a person, and a file system that answers as no disk does.
//
// SIGINT and SIGTERM, sent by kill(2) to a real run in its middle, end it
// at once, by that signal, with only whole marker changes in the file; a
// rerun finishes the job. On an ordinary file the preloaded library stops
// the tool right after one of its writes, for the signal to land there.
//
// A FUSE file system of the tests' own (support/test_fs.cpp) serves a file
// whose bytes come from a backing file, and reports a size larger than
// its data, answers reads short, fails a range with EIO, or holds one read
// until the test lets it go or the reader is interrupted. Mounting needs
// /dev/fuse and the leave to mount (root, or fusermount3); without them
// these tests skip, saying why, and under CI=true they fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace quorvane::testing {
namespace {

constexpr std::uint64_t kib = std::uint64_t{1} << 10;
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// `size` bytes of filler with a command-menu marker at each of `menus` and
// a scoreboard marker at each of `scoreboards`.
std::string demo_with_markers(std::uint64_t size, const std::vector<std::uint64_t>& menus,
                              const std::vector<std::uint64_t>& scoreboards) {
    std::vector<std::size_t> at(scoreboards.begin(), scoreboards.end());
    std::string bytes = file_with_scoreboards(static_cast<std::size_t>(size), at);
    for (const std::uint64_t offset : menus) {
        bytes.replace(static_cast<std::size_t>(offset), 11, "+commandmen");
    }
    return bytes;
}

// What a run that patched the windows before `end` and stopped there made
// of `original`: every window the tool reads is a whole number of read
// chunks (256 KiB or 1 MiB), so `end`, a multiple of 1 MiB with no marker
// across it, is where both sizes' windows meet.
std::string patched_before(const std::string& original, std::uint64_t end) {
    const auto cut = static_cast<std::size_t>(end);
    return reference_patch(original.substr(0, cut)).bytes + original.substr(cut);
}

// The tool, started on `path` in the background, its standard output and
// error into files of `dir`; killed and waited for if still running when
// this goes away.
class background_run {
public:
    background_run(const temp_dir& dir, const std::string& path,
                   const std::vector<std::string>& env = {})
        : out_(dir.file("run.out")), err_(dir.file("run.err")) {
        std::vector<std::string> settings = env;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int nothing = ::open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || nothing < 0) {
                ::_exit(126);
            }
            ::dup2(nothing, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            // SIGINT and SIGTERM as a terminal's user or a service manager
            // hands them to a fresh program: at their default actions.
            (void)::signal(SIGINT, SIG_DFL);
            (void)::signal(SIGTERM, SIG_DFL);
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (std::string& setting : settings) {
                ::putenv(setting.data());
            }
            ::execl(QUORVANE_BINARY, QUORVANE_BINARY, path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    background_run(const background_run&) = delete;
    background_run& operator=(const background_run&) = delete;
    ~background_run() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            (void)wait(0);
        }
    }

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // Waits until the run ends (`options` 0) or stops (WUNTRACED), at most
    // `timeout`: true if it did.
    bool wait(int options, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running()) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, options | WNOHANG);
            if (got == pid_) {
                if (WIFSTOPPED(status)) {
                    return true;
                }
                status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
                return true;
            }
            if (got < 0 || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    [[nodiscard]] bool running() const { return pid_ > 0 && !status_; }

    // Once it has ended: its status (128 + the signal that ended it) and
    // what it printed.
    [[nodiscard]] run_result result() const {
        return {status_.value_or(-1), read_file(out_), read_file(err_)};
    }

private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Waits until `path` exists, at most `timeout`.
bool appears(const std::filesystem::path& path,
             std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ---------------------------------------------------------------------------
// A person's signal, on an ordinary file.

struct stop_case {
    const char* name;
    int signal;
    friend void PrintTo(const stop_case& c, std::ostream* out) { *out << c.name; }
};

class stopped_by_a_person : public ::testing::TestWithParam<stop_case> {};

TEST_P(stopped_by_a_person, ends_the_run_at_once_leaving_whole_markers_for_a_rerun) {
    if (programs_are_emulated()) {
        GTEST_SKIP() << "the emulator, not the kernel, hands signals to the program it runs";
    }
    const stop_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("demo.dem");
    // Markers 100 KiB apart all through 8 MiB: each its own write, many in
    // every window, so the third write is well inside the run.
    std::vector<std::uint64_t> menus;
    std::vector<std::uint64_t> scoreboards;
    for (std::uint64_t at = 5000; at + 11 < 8 * mib; at += 100 * kib) {
        (menus.size() == scoreboards.size() ? menus : scoreboards).push_back(at);
    }
    const std::string original = demo_with_markers(8 * mib, menus, scoreboards);
    const std::string finished = reference_patch(original).bytes;
    write_file(path, original);

    background_run run(
        dir, path,
        {std::string("LD_PRELOAD=") + QUORVANE_TEST_HOOKS, "QUORVANE_HOOK_STOP_AFTER_WRITE=3"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait(WUNTRACED)) << "the run never reached its third write";
    ASSERT_TRUE(run.running()) << describe(run.result());
    ::kill(run.pid(), c.signal);
    ::kill(run.pid(), SIGCONT);
    ASSERT_TRUE(run.wait(0)) << "the run did not end after the signal";

    const run_result result = run.result();
    EXPECT_EQ(result.status, 128 + c.signal) << describe(result);
    EXPECT_EQ(result.output, "Working on " + path + "...\n");
    EXPECT_EQ(result.errors, "");
    const std::string now = read_file(path);
    expect_only_marker_bytes_changed(original, now, finished);
    // The three writes, one marker each, and nothing after them.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        changed += now[i] != original[i] ? 1U : 0U;
    }
    EXPECT_EQ(changed, 3U);
    expect_rerun_finishes(path, finished);
}

INSTANTIATE_TEST_SUITE_P(table, stopped_by_a_person,
                         ::testing::Values(stop_case{"sigint", SIGINT},
                                           stop_case{"sigterm", SIGTERM}),
                         case_name{});

// ---------------------------------------------------------------------------
// The test's own FUSE file system.

// Why the test's file system cannot be mounted here, or nothing.
std::optional<std::string> missing_for_fuse() {
    if (std::string_view(QUORVANE_TEST_FS).empty()) {
        return "libfuse3 when the tests were built (libfuse3-dev, fuse3)";
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "/dev/fuse, readable and writable";
    }
    if (::geteuid() != 0 && ::access("/usr/bin/fusermount3", X_OK) != 0) {
        return "root, or fusermount3 (fuse3), to mount it";
    }
    return std::nullopt;
}

// The file system mounted on a folder of `dir`, serving `backing` with
// `options`, in the foreground as a child of the test; unmounted and
// waited for when this goes away, whatever the test did.
class test_fs {
public:
    test_fs(const temp_dir& dir, const std::string& backing,
            const std::vector<std::string>& options)
        : mountpoint_(dir.file("mnt")), log_(dir.file("fs.log")) {
        std::filesystem::create_directory(mountpoint_);
        struct stat parent {};
        if (::stat(dir.path().c_str(), &parent) != 0) {
            failure_ = "cannot look at the temporary folder";
            return;
        }
        std::vector<std::string> args{QUORVANE_TEST_FS, backing, mountpoint_};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            // Should the test itself be killed, the file system unmounts.
            (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0) {
                ::dup2(log, STDOUT_FILENO);
                ::dup2(log, STDERR_FILENO);
            }
            std::vector<char*> argv;
            argv.reserve(args.size() + 1);
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Mounted once the folder is on another device than its parent.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            int status = 0;
            if (pid_ < 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                failure_ = "the file system did not mount: " + read_file(log_);
                return;
            }
            struct stat info {};
            if (::stat(mountpoint_.c_str(), &info) == 0 && info.st_dev != parent.st_dev) {
                mounted_ = true;
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                failure_ = "the file system did not mount within 20 s: " + read_file(log_);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    test_fs(const test_fs&) = delete;
    test_fs& operator=(const test_fs&) = delete;
    ~test_fs() {
        if (mounted_) {
            // Detached at once even if a reader is still inside; the file
            // system then ends by itself.
            if (::geteuid() == 0) {
                (void)::umount2(mountpoint_.c_str(), MNT_DETACH);
            } else {
                (void)run_program("/usr/bin/fusermount3", {"-u", "-z", mountpoint_}, {}, {}, 30);
            }
        }
        if (pid_ > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    (void)::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& failure() const { return failure_; }
    [[nodiscard]] std::string file() const { return mountpoint_ + "/demo.dem"; }

private:
    std::string mountpoint_;
    std::string log_;
    pid_t pid_ = -1;
    bool mounted_ = false;
    std::string failure_;
};

// Skips (or fails, in CI) where the file system cannot be mounted.
#define QUORVANE_NEEDS_FUSE()                                                               \
    do {                                                                                    \
        if (programs_are_emulated()) {                                                      \
            GTEST_SKIP() << "a cross build: the file system is built for native runs only"; \
        }                                                                                   \
        if (auto missing = missing_for_fuse()) {                                            \
            QUORVANE_SKIP_FOR_WANT_OF("the FUSE file system needs " + *missing);            \
        }                                                                                   \
    } while (false)

#define QUORVANE_MOUNT(fs)                                                  \
    do {                                                                    \
        if (!(fs).mounted()) {                                              \
            QUORVANE_SKIP_FOR_WANT_OF("leave to mount: " + (fs).failure()); \
        }                                                                   \
    } while (false)

struct misbehaviour_case {
    const char* name;
    std::uint64_t data_size;           // bytes of the backing file
    std::vector<std::string> options;  // of the file system
    const char* reason;                // of the could-not-patch line; "": the run completes
    std::uint64_t patched_before;      // where the patched windows end, on a failure
    friend void PrintTo(const misbehaviour_case& c, std::ostream* out) { *out << c.name; }
};

constexpr std::uint64_t ends_at = 2 * mib + 12345;

const std::vector<misbehaviour_case>& misbehaviour_cases() {
    static const std::vector<misbehaviour_case> cases{
        // The data ends before the size that the file system reports, and
        // goes on reporting: the size did not change, so it did not shrink.
        // The open's look at the file's last bytes (for a zip's end) meets
        // it, before anything is written: inside those bytes, where the
        // file ended is known; before them, only that it gave none there.
        {"size_larger_than_its_data_by_a_little",
         ends_at,
         {"--size=" + std::to_string(ends_at + 1000)},
         "read failed: the file ended at byte 2109497, before its size of 2110497 bytes",
         0},
        {"size_larger_than_its_data",
         ends_at,
         {"--size=" + std::to_string(3 * mib)},
         "read failed: the file gave no bytes at byte 3080171, before its size of 3145728 "
         "bytes",
         0},
        // The data stops at 2 MiB + 12345 bytes and goes on at 2.5 MiB, the
        // size claiming all of it: the open's looks at the first and the
        // last bytes are answered, and the read of the window that holds
        // the gap meets the end there, after its own bytes up to it.
        {"data_missing_in_the_middle",
         3 * mib + 77,
         {"--gap=" + std::to_string(ends_at) + ":" + std::to_string(5 * mib / 2)},
         "read failed: the file ended at byte 2109497, before its size of 3145805 bytes",
         2 * mib},
        // Every answer 1000 bytes at most: the same as a plain file.
        {"short_reads_everywhere", 3 * mib + 77, {"--short=1000"}, "", 0},
        {"eio_for_a_range",
         3 * mib,
         {"--eio=" + std::to_string(2 * mib + 100) + ":" + std::to_string(2 * mib + 200)},
         "read failed: Input/output error",
         2 * mib},
    };
    return cases;
}

class misbehaving_fs : public ::testing::TestWithParam<misbehaviour_case> {};

TEST_P(misbehaving_fs, gives_the_true_reason_and_patches_only_what_it_read) {
    QUORVANE_NEEDS_FUSE();
    const misbehaviour_case& c = GetParam();
    temp_dir dir;
    const std::string backing = dir.file("backing.dem");
    const std::uint64_t size = c.data_size;
    // Markers in the windows before the trouble, one across a short answer's
    // end, across 256 KiB and 1 MiB, and in the last bytes of the data.
    const std::string original =
        demo_with_markers(size, {3000, 262140, 2 * mib - 100 * kib, size - 5000},
                          {995, 1048570, mib + 500 * kib, size - 11});
    write_file(backing, original);
    test_fs fs(dir, backing, c.options);
    QUORVANE_MOUNT(fs);
    const std::string path = fs.file();

    const run_result run = run_program(QUORVANE_BINARY, {path}, {}, {}, 120);
    const std::string now = read_file(backing);
    if (std::string_view(c.reason).empty()) {
        const reference_result finished = reference_patch(original);
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.output, done_output(path, finished.command_menu, finished.scoreboard));
        EXPECT_TRUE(now == finished.bytes) << "not the finished bytes";
    } else {
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_EQ(run.output, failed_output(path, c.reason));
        EXPECT_TRUE(now == patched_before(original, c.patched_before))
            << "not the markers before byte " << c.patched_before << " alone";
    }
    EXPECT_EQ(run.errors, "");
}

INSTANTIATE_TEST_SUITE_P(table, misbehaving_fs, ::testing::ValuesIn(misbehaviour_cases()),
                         case_name{});

class held_read : public ::testing::TestWithParam<stop_case> {};

// A file system that stops answering in the middle of a run: the run waits
// as long as it does, and a person's signal then ends it, the file holding
// the windows patched before the held read and nothing else.
TEST_P(held_read, makes_the_run_wait_until_a_signal_ends_it) {
    QUORVANE_NEEDS_FUSE();
    const stop_case& c = GetParam();
    temp_dir dir;
    const std::string backing = dir.file("backing.dem");
    const std::uint64_t size = 4 * mib;
    const std::string original = demo_with_markers(size, {1000, mib + 300 * kib, 3 * mib + 5000},
                                                   {300 * kib, 2 * mib + 7, 3 * mib + 600 * kib});
    write_file(backing, original);
    const std::filesystem::path control = dir.path() / "control";
    std::filesystem::create_directory(control);
    test_fs fs(dir, backing, {"--hold=" + std::to_string(3 * mib + 1000) + ":" + control.string()});
    QUORVANE_MOUNT(fs);
    const std::string path = fs.file();

    {
        background_run run(dir, path);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(appears(control / "held")) << "the read was never held";
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_FALSE(run.wait(0, std::chrono::seconds(0)))
            << "the run did not wait for the held read: " << describe(run.result());
        ::kill(run.pid(), c.signal);
        ASSERT_TRUE(run.wait(0, std::chrono::seconds(30))) << "the signal did not end the run";

        const run_result result = run.result();
        EXPECT_EQ(result.status, 128 + c.signal) << describe(result);
        EXPECT_EQ(result.output, "Working on " + path + "...\n");
        EXPECT_EQ(result.errors, "");
        EXPECT_TRUE(std::filesystem::exists(control / "interrupted"))
            << "the file system was never told of the signal";
    }
    const std::string finished = reference_patch(original).bytes;
    const std::string now = read_file(backing);
    expect_only_marker_bytes_changed(original, now, finished);
    EXPECT_TRUE(now == patched_before(original, 3 * mib))
        << "not the windows before the held read alone";
    expect_rerun_finishes(path, finished);
}

INSTANTIATE_TEST_SUITE_P(table, held_read,
                         ::testing::Values(stop_case{"sigint", SIGINT},
                                           stop_case{"sigterm", SIGTERM}),
                         case_name{});

}  // namespace
}  // namespace quorvane::testing
