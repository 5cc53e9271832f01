// The kernel's own faults, met for real rather than simulated: a disk that
// cannot give a block (an ext4 file system on a loop device whose backing
// file ends early), a second process opening the demo for writing while the
// tool checks for writers, SIGBUS sent by kill(2) or blocked when the tool
// starts, and the kernel's report of its mitigations replaced by a FIFO or
// a device. Each of these once hung the tool or ended it by a signal.
//
// They need root (loop devices, mounts, mount namespaces) with the leave
// to use them, which root in a container may lack (CAP_SYS_ADMIN); by hand
// they skip, saying why, and under CI=true they fail instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "demo_patcher/demo_patcher.h"
#include "forced_path.h"
#include "test_support.h"

namespace quorvane::testing {
namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// Runs a shell command; its output, or nothing if it failed.
std::optional<std::string> shell(const std::string& command) {
    const run_result run = run_program("/bin/sh", {"-c", command + " 2>&1"}, {}, {}, 120);
    if (run.status != 0) {
        ADD_FAILURE() << "`" << command << "` failed: " << describe(run);
        return std::nullopt;
    }
    return run.output;
}

// Why the real kernel's faults cannot be met here, or nothing.
std::optional<std::string> missing_for_kernel_faults() {
    if (::geteuid() != 0) {
        return "root, for loop devices, mounts and mount namespaces";
    }
    for (const char* program : {"losetup", "mkfs.ext4", "mount", "umount", "unshare"}) {
        const run_result found =
            run_program("/bin/sh", {"-c", std::string("command -v ") + program}, {}, {}, 30);
        if (found.status != 0) {
            return std::string(program) + " (util-linux, e2fsprogs)";
        }
    }
    // A container may have the programs, and root, without the kernel's
    // leave to use them (CAP_SYS_ADMIN, loop devices): each is tried as the
    // tests use it.
    const temp_dir dir;
    const std::string image = dir.file("probe.img");
    write_file(image, std::string(1 << 20, '\0'));
    const run_result attached =
        run_program("/bin/sh", {"-c", "losetup --find --show " + image}, {}, {}, 30);
    if (attached.status != 0) {
        return std::string("a loop device that a file can be attached to (losetup --find --show)");
    }
    (void)run_program("/bin/sh", {"-c", "losetup -d " + attached.output}, {}, {}, 30);
    const std::string point = dir.file("mnt");
    if (::mkdir(point.c_str(), 0755) != 0 ||
        run_program("/bin/sh", {"-c", "unshare -m mount -t tmpfs tmpfs " + point}, {}, {}, 30)
                .status != 0) {
        return std::string(
            "a mount namespace of the test's own and leave to mount there (unshare -m, "
            "CAP_SYS_ADMIN)");
    }
    return std::nullopt;
}

#define QUORVANE_NEEDS_KERNEL_FAULTS()                                         \
    do {                                                                       \
        if (auto missing = missing_for_kernel_faults()) {                      \
            QUORVANE_SKIP_FOR_WANT_OF("the kernel's faults need " + *missing); \
        }                                                                      \
    } while (false)

// Reads up to `length` bytes from the start of the file, up to the first
// that the disk cannot give.
std::string readable_prefix(const std::string& path, std::uint64_t length) {
    std::string bytes(length, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t done = 0;
    while (fd >= 0 && done < length) {
        // A page at a time: a larger read fails whole where the read-ahead
        // that it starts reaches the bad block.
        const std::uint64_t want = length - done < 4096 ? length - done : 4096;
        const ssize_t got = ::pread(fd, bytes.data() + done, want, static_cast<off_t>(done));
        if (got <= 0) {
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    bytes.resize(done);
    return bytes;
}

// Where the file's first byte lies on its device, if the file lies there
// in one piece.
std::optional<std::uint64_t> physical_start(const std::string& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // The extents follow the header, as the kernel lays them out.
    std::vector<std::uint64_t> storage((sizeof(fiemap) + 2 * sizeof(fiemap_extent)) / 8 + 1);
    auto* map = reinterpret_cast<fiemap*>(storage.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 2;
    const bool mapped = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    const fiemap_extent& first = map->fm_extents[0];
    if (!mapped || map->fm_mapped_extents != 1 || first.fe_logical != 0 || first.fe_length < size) {
        return std::nullopt;
    }
    return first.fe_physical;
}

// A small ext4 file system on a loop device, mounted in a folder of the
// test's own; unmounted and detached when the object goes away.
class loop_disk {
public:
    explicit loop_disk(const temp_dir& dir)
        : backing_(dir.file("disk.img")), mount_point_(dir.file("mnt")) {
        write_file(backing_, std::string());
        if (::truncate(backing_.c_str(), 64 * mib) != 0 ||
            ::mkdir(mount_point_.c_str(), 0755) != 0) {
            ADD_FAILURE() << "cannot make the disk's image: " << std::strerror(errno);
            return;
        }
        const auto device = shell("losetup --find --show " + backing_);
        if (!device) {
            return;
        }
        device_ = device->substr(0, device->find('\n'));
        ready_ = shell("mkfs.ext4 -q -F -b 4096 -O ^has_journal " + device_) && mount();
    }
    loop_disk(const loop_disk&) = delete;
    loop_disk& operator=(const loop_disk&) = delete;
    ~loop_disk() {
        if (mounted_) {
            (void)run_program("/bin/sh", {"-c", "umount " + mount_point_}, {}, {}, 60);
        }
        if (!device_.empty()) {
            (void)run_program("/bin/sh", {"-c", "losetup -d " + device_}, {}, {}, 60);
        }
    }

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] std::string file(const std::string& name) const {
        return mount_point_ + "/" + name;
    }

    // Writes `bytes` to `name`, then takes away every block of it from
    // `bad_from` on, as a disk that fails there: the file system is
    // unmounted, the image cut short at that block, and mounted again. The
    // loop device keeps its size, so the kernel answers reads of the blocks
    // past the image's end with an I/O error.
    [[nodiscard]] bool write_failing_from(const std::string& name, const std::string& bytes,
                                          std::uint64_t bad_from) {
        const std::string path = file(name);
        write_file(path, bytes);
        const auto start = physical_start(path, bytes.size());
        if (!start) {
            ADD_FAILURE() << "the demo does not lie in one piece on the disk";
            return false;
        }
        if (!unmount()) {
            return false;
        }
        if (::truncate(backing_.c_str(), static_cast<off_t>(*start + bad_from)) != 0) {
            ADD_FAILURE() << "cannot cut the disk's image: " << std::strerror(errno);
            return false;
        }
        return mount();
    }

private:
    bool mount() {
        mounted_ = shell("mount -t ext4 " + device_ + " " + mount_point_).has_value();
        return mounted_;
    }
    bool unmount() {
        mounted_ = !shell("umount " + mount_point_).has_value();
        return !mounted_;
    }

    std::string backing_;
    std::string mount_point_;
    std::string device_;
    bool mounted_ = false;
    bool ready_ = false;
};

struct bad_block_case {
    const char* name;
    std::uint64_t size;
    std::vector<std::size_t> markers;
    std::uint64_t bad_from;     // the first byte that the disk cannot give
    bool populate_unsupported;  // the kernel has no MADV_POPULATE_READ
    read_path path;
    friend void PrintTo(const bad_block_case& c, std::ostream* out) { *out << c.name; }
};

// The same disk met by views and by reads. A view that holds the bad block
// cannot be filled: the views end there, and the read of that window gives
// the system's reason; the reads meet it themselves.
std::vector<bad_block_case> bad_block_cases(read_path path) {
    std::vector<bad_block_case> cases{
        {"before_the_first_marker", 24 * mib, {20 * mib}, 5 * mib + 8192, false, path},
        // After the first markers' windows were patched.
        {"after_the_first_marker",
         24 * mib,
         {100000, 1 * mib + 5, 20 * mib},
         5 * mib + 8192,
         false,
         path},
        {"in_the_last_page", 24 * mib, {}, 24 * mib - 4096, false, path},
    };
    if (path == read_path::views) {
        // Where the kernel cannot populate a view, a page is read as the
        // scan touches it; the one that fails raises SIGBUS, which the
        // tool turns into the same error.
        cases.push_back({"before_the_first_marker_faulted_in",
                         24 * mib,
                         {20 * mib},
                         5 * mib + 8192,
                         true,
                         path});
    }
    return cases;
}

class bad_block : public ::testing::TestWithParam<bad_block_case> {};

TEST_P(bad_block, ends_the_run_at_once_with_the_systems_reason) {
    QUORVANE_NEEDS_KERNEL_FAULTS();
    QUORVANE_SKIP_UNLESS_PATH_CAN_BE_FORCED(GetParam().path);
    const bad_block_case& c = GetParam();
    temp_dir dir;
    loop_disk disk(dir);
    ASSERT_TRUE(disk.ready());
    const std::string original = file_with_scoreboards(c.size, c.markers);
    ASSERT_TRUE(disk.write_failing_from("demo.dem", original, c.bad_from));
    const std::string path = disk.file("demo.dem");

    std::vector<std::string> env = forced_path_env(c.path, dir.path() / "kernel-report");
    if (c.populate_unsupported) {
        env.push_back("QUORVANE_HOOK_FAULT=madvise:" + std::to_string(EINVAL) + ":1:1");
    }
    // The timeout is the hang detector: a run that retried the bad block
    // for ever would be killed there and fail below.
    const run_result run = run_program(QUORVANE_BINARY, {path}, {}, {}, 60, env);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.output, failed_output(path, "read failed: Input/output error"));
    // What the disk can still give: the original, but for markers that the
    // reads before the bad block replaced.
    // (The kernel reads a file in folios of up to a few MiB, and one that
    // holds a bad block cannot be read at all.)
    const std::string now = readable_prefix(path, c.size);
    ASSERT_LE(now.size(), c.bad_from);
    const std::string before = original.substr(0, now.size());
    expect_only_marker_bytes_changed(before, now, reference_patch(before).bytes);
    if (c.markers.empty() || c.markers.front() >= c.bad_from) {
        EXPECT_TRUE(now == before) << "a file looked at up to its bad block was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(views, bad_block, ::testing::ValuesIn(bad_block_cases(read_path::views)),
                         case_name{});
INSTANTIATE_TEST_SUITE_P(reads, bad_block, ::testing::ValuesIn(bad_block_cases(read_path::reads)),
                         case_name{});

// A child that opens the file for writing and closes it again, over and
// over, until it is killed when the object goes away.
class racing_writer {
public:
    explicit racing_writer(const std::string& path) {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    }
    racing_writer(const racing_writer&) = delete;
    racing_writer& operator=(const racing_writer&) = delete;
    ~racing_writer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            (void)::waitpid(pid_, &status, 0);
        }
    }
    [[nodiscard]] bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

TEST(racing_writer_test, every_run_is_refused_or_patched_and_none_ends_by_a_signal) {
    temp_dir dir;
    const std::string path = dir.file("demo.dem");
    const std::string original = file_with_scoreboards(256 << 10, {1000, 70000, 200000});
    write_file(path, original);
    racing_writer writer(path);
    ASSERT_TRUE(writer.started());

    int refused = 0;
    int patched = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 400 && std::chrono::steady_clock::now() < deadline; ++round) {
        write_file(path, original);
        const run_result run = run_program(QUORVANE_BINARY, {path}, {}, {}, 60);
        ASSERT_TRUE(run.status == 0 || run.status == 1)
            << "round " << round << ": " << describe(run);
        expect_refused_as_written_elsewhere_or_patched(run, path, original, run.status == 1);
        if (::testing::Test::HasFailure()) {
            FAIL() << "round " << round;
        }
        ++(run.status == 1 ? refused : patched);
    }
    std::cout << "runs refused: " << refused << ", patched: " << patched << "\n";
    EXPECT_GE(refused + patched, 50) << "too few runs to show anything";
}

// How the tool starts, as a parent may start it.
enum class inherited { default_action, ignored, blocked };

struct stray_signal_case {
    const char* name;
    inherited bus;
    int sent;             // the signal sent after the first view
    bool cut;             // whether the file is then cut under the second
    int expected_status;  // 128 + the signal that ended it, or the exit status
    friend void PrintTo(const stray_signal_case& c, std::ostream* out) { *out << c.name; }
};

// Whether `signal` is pending for the stopped process `pid`, for the
// thread or the whole process (its status's SigPnd and ShdPnd masks).
bool signal_pending(pid_t pid, int signal) {
    // Read as a stream: the kernel gives the file no size.
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    const std::string status((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    std::uint64_t pending = 0;
    for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
        const std::size_t at = status.find(field);
        if (at != std::string::npos) {
            pending |= std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16);
        }
    }
    return (pending >> (signal - 1) & 1U) != 0;
}

// Starts the tool on `path` with the hooks stopping it after each view is
// made and after its first read of a chunk, which follows the views, the
// fourth view being refused (reads 1 and 2 are the open's looks at the
// file's first and last bytes): after
// the first view, `sent` is sent to it; after the second, the file is cut
// to `cut_to` bytes inside that view, if given. Its status (128 + a signal
// that ended it) and output, and whether SIGBUS was pending when it last
// stopped.
run_result run_with_stray_signal(const std::string& path, inherited bus, int sent,
                                 std::optional<std::uint64_t> cut_to, bool& pending_at_last_stop) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return {};
    }
    // Views, and the last window's refused, so that it is read: the last
    // stop comes after the views are gone.
    std::vector<std::string> env = forced_path_env(
        read_path::views, std::filesystem::path(path).parent_path() / "kernel-report");
    env.emplace_back("QUORVANE_HOOK_FAULT=mmap:19:4:0");
    env.emplace_back("QUORVANE_HOOK_STOP_AFTER_MAP=1");
    env.emplace_back("QUORVANE_HOOK_STOP_AFTER_READ=3");
    // The sanitizers' own SIGBUS handler would be the action in place
    // before the tool's, and not the system's default.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                  ":handle_sigbus=0");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        struct sigaction action {};
        action.sa_handler = bus == inherited::ignored ? SIG_IGN : SIG_DFL;
        ::sigaction(SIGBUS, &action, nullptr);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(SIGIO, &default_action, nullptr);
        sigset_t mask;
        ::sigemptyset(&mask);
        if (bus == inherited::blocked) {
            ::sigaddset(&mask, SIGBUS);
        }
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        for (std::string& word : env) {
            ::putenv(word.data());
        }
        ::execl(QUORVANE_BINARY, QUORVANE_BINARY, path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    run_result run;
    int stops = 0;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WUNTRACED) != pid) {
            break;
        }
        if (WIFSTOPPED(status)) {
            ++stops;
            pending_at_last_stop = signal_pending(pid, SIGBUS);
            if (stops == 1) {
                ::kill(pid, sent);
            } else if (stops == 2 && cut_to) {
                EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(*cut_to)), 0);
            }
            ::kill(pid, SIGCONT);
            continue;
        }
        run.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        break;
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    return run;
}

const std::vector<stray_signal_case>& stray_signal_cases() {
    static const std::vector<stray_signal_case> cases{
        // What it would get without the tool's handler: the default action
        // ends it, before anything is written, whether or not the file is
        // cut afterwards.
        {"default_action_ends_the_run_as_it_would", inherited::default_action, SIGBUS, true,
         128 + SIGBUS},
        {"default_action_ends_the_run_without_a_later_cut", inherited::default_action, SIGBUS,
         false, 128 + SIGBUS},
        // Ignored, or blocked and so left pending: the handler is still
        // there for the cut under the second view, and without one the run
        // goes on to patch the file.
        {"ignored_leaves_the_handler_for_a_later_cut", inherited::ignored, SIGBUS, true, 1},
        {"blocked_leaves_the_handler_for_a_later_cut", inherited::blocked, SIGBUS, true, 1},
        {"ignored_lets_the_run_go_on", inherited::ignored, SIGBUS, false, 0},
        {"blocked_lets_the_run_go_on", inherited::blocked, SIGBUS, false, 0},
        // SIGIO is ignored only while the open checks for writers: sent
        // after that, its action is the one the tool started with again.
        {"sigio_after_the_open_ends_the_run_as_it_would", inherited::default_action, SIGIO, false,
         128 + SIGIO},
    };
    return cases;
}

class stray_signal : public ::testing::TestWithParam<stray_signal_case> {};

TEST_P(stray_signal, gets_what_it_would_get_without_the_tools_handler) {
    if (programs_are_emulated()) {
        GTEST_SKIP() << "the emulator, not the kernel, hands signals to the program it runs";
    }
    QUORVANE_SKIP_UNLESS_PATH_CAN_BE_FORCED(read_path::views);
    const stray_signal_case& c = GetParam();
    temp_dir dir;
    const std::string path = dir.file("demo.dem");
    const std::uint64_t size = 3 * mapped_window + 5000;
    const std::string original = file_with_scoreboards(size, {size - 2000});
    write_file(path, original);
    const std::uint64_t cut_to = mapped_window + std::uint64_t{3} * 4096;

    bool pending_at_last_stop = false;
    const run_result run = run_with_stray_signal(
        path, c.bus, c.sent, c.cut ? std::optional(cut_to) : std::nullopt, pending_at_last_stop);
    EXPECT_EQ(run.status, c.expected_status) << describe(run);
    if (c.expected_status == 0) {
        EXPECT_EQ(run.output, done_output(path, 0, 1));
        EXPECT_TRUE(read_file(path) == reference_patch(original).bytes);
        // Once the views are gone, a SIGBUS sent while it was blocked is
        // pending, as it would have been without them.
        EXPECT_EQ(pending_at_last_stop, c.bus == inherited::blocked && c.sent == SIGBUS);
        return;
    }
    if (c.expected_status == 1) {
        EXPECT_EQ(run.output,
                  failed_output(path, "read failed: the file shrank to " + std::to_string(cut_to) +
                                          " bytes during the run"));
    } else {
        EXPECT_EQ(run.output, "Working on " + path + "...\n");
    }
    // Nothing was written: the file is what is left of the original.
    const std::string now = read_file(path);
    EXPECT_TRUE(now == original.substr(0, now.size()));
}

INSTANTIATE_TEST_SUITE_P(table, stray_signal, ::testing::ValuesIn(stray_signal_cases()),
                         case_name{});

// A writer opens the demo the moment the tool's lease is granted, which
// breaks it: the kernel raises SIGIO at the tool. Started with SIGIO
// blocked, the tool drops that signal rather than leave it pending, and
// goes on; it is looked at when the tool stops after its first view.
TEST(lease_broken, sigio_raised_while_blocked_is_not_left_pending) {
    if (programs_are_emulated()) {
        GTEST_SKIP() << "the emulator, not the kernel, hands signals to the program it runs";
    }
    temp_dir dir;
    const std::string path = dir.file("demo.dem");
    const std::string original = file_with_scoreboards(100000, {5000});
    write_file(path, original);
    // Where no lease can be taken, none is broken, and the test proves
    // nothing.
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0) << std::strerror(errno);
    const bool leased = ::fcntl(probe, F_SETLEASE, F_RDLCK) == 0;
    const int lease_errno = errno;
    ::close(probe);
    if (!leased) {
        QUORVANE_SKIP_FOR_WANT_OF(std::string("a read lease on a file of the temporary folder: ") +
                                  std::strerror(lease_errno));
    }
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // Made to view: the tool stops after its first view.
    std::vector<std::string> forced =
        forced_path_env(read_path::views, dir.path() / "kernel-report");
    std::string writer = "QUORVANE_HOOK_WRITER_AT_LEASE=1";
    std::string stop = "QUORVANE_HOOK_STOP_AFTER_MAP=1";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(SIGIO, &default_action, nullptr);
        sigset_t mask;
        ::sigemptyset(&mask);
        ::sigaddset(&mask, SIGIO);
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        for (std::string& word : forced) {
            ::putenv(word.data());
        }
        ::putenv(writer.data());
        ::putenv(stop.data());
        ::execl(QUORVANE_BINARY, QUORVANE_BINARY, path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    int stops = 0;
    bool pending = false;
    int status = 0;
    while (::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
        ++stops;
        pending = pending || signal_pending(pid, SIGIO);
        ::kill(pid, SIGCONT);
    }
    run_result run;
    run.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(pending) << "the lease's SIGIO was left pending";
    // The lease was granted, so the run goes on as where no one wrote.
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.output, done_output(path, 0, 1));
    EXPECT_TRUE(read_file(path) == reference_patch(original).bytes);
}

struct odd_report_case {
    const char* name;
    const char* in_place;  // what is put over each file of the report
    friend void PrintTo(const odd_report_case& c, std::ostream* out) { *out << c.name; }
};

class odd_mitigation_report : public ::testing::TestWithParam<odd_report_case> {};

// The kernel's report of its mitigations, from which the read size is
// chosen, is a set of small files: a run neither waits for nor fills up on
// whatever stands in their place.
TEST_P(odd_mitigation_report, neither_holds_up_nor_fails_the_run) {
#if defined(__x86_64__)
    constexpr bool reported_here = true;
#else
    constexpr bool reported_here = false;
#endif
    if (!reported_here || programs_are_emulated()) {
        GTEST_SKIP() << "the report is read on x86-64 Linux only";
    }
    QUORVANE_NEEDS_KERNEL_FAULTS();
    const std::string report = "/sys/devices/system/cpu/vulnerabilities";
    if (::access((report + "/retbleed").c_str(), F_OK) != 0) {
        QUORVANE_SKIP_FOR_WANT_OF("the kernel's report " + report + "/retbleed");
    }
    temp_dir dir;
    std::string in_place = GetParam().in_place;
    if (in_place == "fifo") {
        in_place = dir.file("fifo");
        ASSERT_EQ(::mkfifo(in_place.c_str(), 0644), 0) << std::strerror(errno);
    }
    const std::string path = dir.file("demo.dem");
    const std::string original = file_with_scoreboards(300000, {5000, 290000});
    write_file(path, original);
    // In a mount namespace of its own, so that nothing else sees it.
    // The report's files that exist are bound over, then the tool runs; a
    // bind that fails ends the script, and the test.
    std::string script = "set -e; ";
    for (const char* name : {"spec_rstack_overflow", "retbleed", "meltdown"}) {
        const std::string file = report + "/" + name;
        script.append("if [ -e ").append(file).append(" ]; then mount --bind ");
        script.append(in_place).append(" ").append(file).append("; fi; ");
    }
    script += R"(exec "$0" "$1")";
    const run_result run = run_program(
        "/bin/sh", {"-c", "exec unshare -m sh -c '" + script + "' " + QUORVANE_BINARY + " " + path},
        {}, {}, 60);
    EXPECT_EQ(run.status, 0) << describe(run) << run.errors;
    EXPECT_EQ(run.output, done_output(path, 0, 2));
    EXPECT_TRUE(read_file(path) == reference_patch(original).bytes);
}

INSTANTIATE_TEST_SUITE_P(table, odd_mitigation_report,
                         ::testing::Values(odd_report_case{"fifo", "fifo"},
                                           odd_report_case{"endless_device", "/dev/zero"}),
                         case_name{});

}  // namespace
}  // namespace quorvane::testing
