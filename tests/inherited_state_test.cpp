// What the tool inherits from whoever starts it: a script, a service
// manager, cron, a container or a game-server panel leaves standard
// descriptors closed or full, sets limits, leaves signals ignored or
// blocked, starts it without a terminal or in a terminal's background.
// Each row is a real child process whose state is set between fork and
// exec, and each checks the exact lines, the exit status and the demo's
// bytes: its length kept, and no byte changed but a marker's.
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo_patcher/demo_patcher.h"
#include "forced_path.h"
#include "test_support.h"

namespace {

using namespace quorvane::testing;

enum class output_to {
    capture,        // a pipe that the test reads
    full,           // /dev/full: every write fails with ENOSPC
    gone_reader,    // a pipe whose reader has gone: EPIPE, and SIGPIPE
    the_demo,       // the demo itself, open for reading and writing
    demo_appended,  // the demo itself, open for appending (`>>demo.dem`)
    null_device,    // /dev/null
};

enum class action { as_is, default_action, ignored, blocked };

enum class terminal {
    none,
    foreground,           // a pty, the tool in its foreground, `stty tostop`
    background,           // the same, the tool in a background group
    moved_to_background,  // in the foreground at first, moved to the
                          // background right after its look number
                          // `look` at the foreground (the test hooks)
    not_controlling,      // standard error on a pty, after setsid: no
                          // controlling terminal at all
};

enum class file_limit { none, below_first_marker, between_markers, above_the_size };

struct inherited_case {
    std::string name;
    std::vector<int> closed{};  // descriptors closed
    output_to out = output_to::capture;
    file_limit fsize = file_limit::none;
    rlim_t nofile = 0;  // RLIMIT_NOFILE, 0: as inherited
    int signal = 0;
    action disposition = action::as_is;
    terminal tty = terminal::none;
    bool setsid = false;
    bool no_null_device = false;     // no /dev/null: an empty /dev mounted over
    bool error_to_the_demo = false;  // standard error appended to the demo
    rlim_t stack = 0;                // RLIMIT_STACK, 0: as inherited
    unsigned look = 0;               // see terminal::moved_to_background
    const char* path = nullptr;      // given instead of the demo's path
    friend void PrintTo(const inherited_case& c, std::ostream* stream) { *stream << c.name; }
};

// The demo for the rows without a terminal: two markers far apart, each in
// a write of its own.
constexpr std::size_t plain_size = 300000;
constexpr std::size_t first_marker = 100000;
constexpr std::size_t second_marker = 200000;

rlim_t fsize_of(file_limit at) {
    switch (at) {
        case file_limit::below_first_marker:
            return first_marker / 2;
        case file_limit::between_markers:
            return (first_marker + second_marker) / 2;
        case file_limit::above_the_size:
            return plain_size * 4;
        case file_limit::none:
            break;
    }
    return RLIM_INFINITY;
}

// Why the status of a run in a terminal's background says it was stopped.
constexpr int stopped_status = 99;

// Whether `program` is linked dynamically: the loader, which opens its
// libraries before the tool's own code runs, then needs a free descriptor.
bool has_interpreter(const std::string& program) {
    const std::string bytes = read_file(program);
    constexpr std::size_t header_size = 64;
    if (bytes.size() < header_size || bytes.compare(0, 4,
                                                    "\x7f"
                                                    "ELF") != 0) {
        return false;
    }
    const auto number = [&bytes](std::size_t at, std::size_t length) {
        std::uint64_t value = 0;
        for (std::size_t i = length; i-- > 0;) {
            value = value << 8U | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    const std::uint64_t table = number(0x20, 8);
    const std::uint64_t entry_size = number(0x36, 2);
    const std::uint64_t entries = number(0x38, 2);
    constexpr std::uint64_t interpreter = 3;  // PT_INTERP
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t at = table + i * entry_size;
        if (at + 4 <= bytes.size() && number(at, 4) == interpreter) {
            return true;
        }
    }
    return false;
}

// Whether a child can make a mount namespace of its own and mount in it
// (root, or CAP_SYS_ADMIN): there an empty /dev hides the null device.
bool can_make_mount_namespace() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(::unshare(CLONE_NEWNS) == 0 &&
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                    ? 0
                    : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A pseudo-terminal's master side, which the test reads: what the tool drew
// on the terminal.
class pseudo_terminal {
public:
    pseudo_terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        std::array<char, 128> name{};
        if (::ptsname_r(master_, name.data(), name.size()) != 0) {
            throw std::runtime_error("no pseudo-terminal name");
        }
        slave_name_ = name.data();
        (void)::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;
    ~pseudo_terminal() { ::close(master_); }

    [[nodiscard]] const std::string& slave_name() const { return slave_name_; }

    // Everything the terminal has been given since the last call.
    [[nodiscard]] std::string drain() const {
        std::string shown;
        std::array<char, 4096> chunk{};
        for (;;) {
            const ssize_t got = ::read(master_, chunk.data(), chunk.size());
            if (got > 0) {
                shown.append(chunk.data(), static_cast<std::size_t>(got));
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                return shown;
            }
        }
    }

private:
    int master_ = -1;
    std::string slave_name_;
};

// In the child: the terminal `slave` becomes its controlling terminal, in a
// session of its own, with `stty tostop`, and standard error. Then, for a
// run in the background or moved there, the child stays as the session's
// leader in the foreground and the tool runs in a group of its own: the
// leader reports how it ended, and a stop (SIGTTOU) as stopped_status.
void set_up_terminal(terminal tty, const char* slave) {
    if (::setsid() < 0) {
        ::_exit(120);
    }
    const int fd = ::open(slave, O_RDWR | (tty == terminal::not_controlling ? O_NOCTTY : 0));
    if (fd < 0) {
        ::_exit(121);
    }
    if (tty != terminal::not_controlling) {
        (void)::ioctl(fd, TIOCSCTTY, 0);
        termios modes{};
        (void)::tcgetattr(fd, &modes);
        modes.c_lflag |= TOSTOP;
        (void)::tcsetattr(fd, TCSANOW, &modes);
    }
    (void)::dup2(fd, STDERR_FILENO);
    if (fd != STDERR_FILENO) {
        (void)::close(fd);
    }
    if (tty != terminal::background && tty != terminal::moved_to_background) {
        return;
    }
    const pid_t tool = ::fork();
    if (tool < 0) {
        ::_exit(122);
    }
    if (tool == 0) {
        (void)::setpgid(0, 0);
        ::alarm(60);
        // Moved to the foreground by the leader before it starts.
        while (tty == terminal::moved_to_background && ::tcgetpgrp(STDERR_FILENO) != ::getpgrp()) {
            (void)::usleep(1000);
        }
        return;  // on to exec
    }
    (void)::setpgid(tool, tool);
    if (tty == terminal::moved_to_background) {
        // The tool starts in the foreground; the test hooks move it out.
        (void)::tcsetpgrp(STDERR_FILENO, tool);
    }
    int status = 0;
    while (::waitpid(tool, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (WIFSTOPPED(status)) {
        (void)::kill(tool, SIGKILL);
        ::_exit(stopped_status);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// The last line drawn on a terminal: what follows the last carriage return
// or line feed but one, where the last one ends the text.
std::string last_drawn(const std::string& shown) {
    const std::size_t end = shown.find_last_not_of("\r\n");
    if (end == std::string::npos) {
        return {};
    }
    const std::size_t start = shown.find_last_of("\r\n", end);
    return shown.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

class inherited : public ::testing::TestWithParam<inherited_case> {
protected:
    temp_dir dir_;
    std::string path_ = dir_.file("demo.dem");
};

TEST_P(inherited, leaves_the_demo_nothing_but_its_markers_bytes) {
    const inherited_case& c = GetParam();
    const bool on_terminal = c.tty != terminal::none;
    if (programs_are_emulated() && (on_terminal || c.nofile != 0)) {
        GTEST_SKIP() << "the emulator, not the tool, would meet this state: it opens files and "
                        "takes signals of its own";
    }
    if (c.no_null_device && !can_make_mount_namespace()) {
        QUORVANE_SKIP_FOR_WANT_OF(
            "no mount namespace can be made here (needs root or "
            "CAP_SYS_ADMIN) to hide the null device");
    }

    // On a terminal the run must last long enough for the progress line:
    // it is made to read, and each read sleeps, through the test hooks, as
    // on a slow disk.
    if (on_terminal) {
        QUORVANE_SKIP_UNLESS_KERNEL_REPORT_READ();
    }
    const std::size_t chunk = forced_read_size(quorvane::read_path::reads);
    const std::string original =
        on_terminal ? file_with_scoreboards(32 * chunk, {5000})
                    : file_with_scoreboards(plain_size, {first_marker, second_marker});
    const reference_result finished = reference_patch(original);
    write_file(path_, original);
    std::vector<std::string> env;
    if (on_terminal) {
        env = forced_path_env(quorvane::read_path::reads, dir_.path() / "kernel-report");
        env.emplace_back("QUORVANE_HOOK_SLOW_READ_US=100000");
        if (c.look != 0) {
            env.push_back("QUORVANE_HOOK_BACKGROUND_AT_LOOK=" + std::to_string(c.look));
        }
    }
    // What the closed descriptors name once the tool runs: the null device
    // (nothing, where there is none).
    const std::string descriptors = dir_.file("descriptors.log");
    const bool look_at_descriptors =
        !c.closed.empty() && c.path == nullptr && !programs_are_emulated();
    if (look_at_descriptors) {
        env = {std::string("LD_PRELOAD=") + QUORVANE_TEST_HOOKS,
               "QUORVANE_HOOK_DESCRIPTOR_LOG=" + descriptors};
    }

    std::array<int, 2> gone{-1, -1};
    if (c.out == output_to::gone_reader) {
        ASSERT_EQ(::pipe(gone.data()), 0);
        ::close(gone[0]);
    }
    std::optional<pseudo_terminal> pty;
    if (on_terminal) {
        pty.emplace();
    }
    const std::string slave = pty ? pty->slave_name() : std::string();
    const rlim_t fsize = fsize_of(c.fsize);

    const std::string demo = path_;
    const child_setup set_up = [&c, &gone, &slave, &demo, fsize] {
        // Nothing of the test's own beyond standard input, output and error.
        for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
            if (fd != gone[1]) {
                (void)::close(fd);
            }
        }
        if (c.signal != 0) {
            struct sigaction act {};
            act.sa_handler = c.disposition == action::ignored ? SIG_IGN : SIG_DFL;
            (void)::sigaction(c.signal, &act, nullptr);
            sigset_t one{};
            (void)::sigemptyset(&one);
            (void)::sigaddset(&one, c.signal);
            (void)::sigprocmask(c.disposition == action::blocked ? SIG_BLOCK : SIG_UNBLOCK, &one,
                                nullptr);
        }
        if (c.setsid) {
            (void)::setsid();
        }
        if (c.tty != terminal::none) {
            set_up_terminal(c.tty, slave.c_str());
        }
        if (c.no_null_device) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
                ::_exit(123);
            }
        }
        if (c.out == output_to::full || c.out == output_to::null_device) {
            const int full = ::open(c.out == output_to::full ? "/dev/full" : "/dev/null", O_WRONLY);
            (void)::dup2(full, STDOUT_FILENO);
            (void)::close(full);
        } else if (c.out == output_to::the_demo || c.out == output_to::demo_appended) {
            const int fd =
                ::open(demo.c_str(), c.out == output_to::the_demo ? O_RDWR : O_WRONLY | O_APPEND);
            (void)::dup2(fd, STDOUT_FILENO);
            (void)::close(fd);
        } else if (c.out == output_to::gone_reader) {
            (void)::dup2(gone[1], STDOUT_FILENO);
            (void)::close(gone[1]);
        }
        if (fsize != RLIM_INFINITY) {
            const rlimit limit{fsize, fsize};
            (void)::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (c.error_to_the_demo) {
            const int fd = ::open(demo.c_str(), O_WRONLY | O_APPEND);
            (void)::dup2(fd, STDERR_FILENO);
            (void)::close(fd);
        }
        if (c.stack != 0) {
            const rlimit limit{c.stack, c.stack};
            (void)::setrlimit(RLIMIT_STACK, &limit);
        }
        if (c.nofile != 0) {
            const rlimit limit{c.nofile, c.nofile};
            (void)::setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (const int fd : c.closed) {
            (void)::close(fd);
        }
    };
    const std::string given = c.path != nullptr ? c.path : path_;
    const run_result run = run_program(QUORVANE_BINARY, {given}, {}, {}, 60, env, set_up);
    if (gone[1] >= 0) {
        ::close(gone[1]);
    }

    // What the run must have said, and left in the file.
    const auto is_closed = [&c](int fd) {
        return std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end();
    };
    const bool lines_seen = !is_closed(STDOUT_FILENO) && c.out == output_to::capture;
    const bool errors_seen = !is_closed(STDERR_FILENO) && !on_terminal && !c.error_to_the_demo;
    const std::string working = "Working on " + path_ + "...\n";
    std::string lines;
    std::string errors;
    int status = 0;
    std::string bytes = finished.bytes;
    if (c.path != nullptr) {
        // Not a regular file, whichever stream it may also be: the open's
        // own refusal, both lines said.
        status = 1;
        lines = "Could not open " + given + "\n";
        errors = "quorvane: " + given + ": not a regular file\n";
        bytes = original;
    } else if (c.out == output_to::the_demo || c.out == output_to::demo_appended ||
               c.error_to_the_demo) {
        // Refused before it is opened: each line would be written into it.
        status = 1;
        lines = "Could not open " + path_ + "\n";
        errors = "quorvane: " + path_ + ": it is this program's own " +
                 (c.error_to_the_demo ? "standard error" : "standard output") +
                 ", so its lines would be written into it\n";
        bytes = original;
    } else if (c.nofile == 3 && has_interpreter(QUORVANE_BINARY)) {
        // The loader cannot open the tool's libraries: it never starts.
        status = 127;
        bytes = original;
        errors = run.errors;  // the loader's own words
    } else if (c.nofile == 3) {
        status = 1;
        lines = "Could not open " + path_ + "\n";
        errors = "quorvane: " + path_ + ": Too many open files\n";
        bytes = original;
    } else if (c.fsize == file_limit::below_first_marker ||
               c.fsize == file_limit::between_markers) {
        status = 1;
        lines = working + "Could not patch " + path_ + ": write failed: File too large\n";
        bytes = original;
        if (c.fsize == file_limit::between_markers) {
            bytes[first_marker + 3] = '0';
        }
    } else {
        lines = done_output(path_, finished.command_menu, finished.scoreboard);
    }
    EXPECT_EQ(run.status, status) << describe(run)
                                  << (run.status == stopped_status ? " (stopped by SIGTTOU)" : "");
    EXPECT_EQ(run.output, lines_seen ? lines : "");
    EXPECT_EQ(run.errors, errors_seen ? errors : "");
    const std::string now = read_file(path_);
    expect_only_marker_bytes_changed(original, now, finished.bytes);
    EXPECT_TRUE(now == bytes) << "the demo's bytes are not the expected ones";

    // Each descriptor found closed names the null device once the tool runs
    // (and stays closed where there is none): no file of its own gets it.
    if (look_at_descriptors) {
        const std::string named = read_file(descriptors);
        for (const int fd : c.closed) {
            const std::string line =
                std::to_string(fd) + (c.no_null_device ? " closed\n" : " /dev/null\n");
            EXPECT_NE(named.find(line), std::string::npos) << named;
        }
    }

    // The progress line: drawn and erased in the foreground; never drawn in
    // the background or without a controlling terminal; left as it was,
    // neither redrawn nor erased, once the job is moved to the background.
    if (pty) {
        const std::string shown = pty->drain();
        const std::string of_total = " of " + std::to_string(32 * chunk >> 20U) + ".0 MiB (";
        switch (c.tty) {
            case terminal::foreground:
                EXPECT_NE(shown.find(of_total), std::string::npos) << shown;
                EXPECT_EQ(last_drawn(shown).find_first_not_of(' '), std::string::npos)
                    << "the line was not erased: " << shown;
                break;
            case terminal::moved_to_background: {
                // Moved out between its look and its line: that one line is
                // drawn, and the job is not stopped for it (SIGTTOU is
                // blocked while it is written); no line after it, and no
                // erasing: the last thing on the terminal is that line.
                std::size_t lines_drawn = 0;
                for (std::size_t at = shown.find(of_total); at != std::string::npos;
                     at = shown.find(of_total, at + 1)) {
                    ++lines_drawn;
                }
                EXPECT_EQ(lines_drawn, 1U) << shown;
                EXPECT_NE(last_drawn(shown).find(of_total), std::string::npos)
                    << "drawn over from the background: " << shown;
                break;
            }
            default:
                EXPECT_EQ(shown, "") << "drawn outside the foreground";
        }
    }
}

std::vector<inherited_case> descriptor_rows() {
    return {
        {.name = "standard_input_closed", .closed = {0}},
        {.name = "standard_output_closed", .closed = {1}},
        {.name = "standard_error_closed", .closed = {2}},
        {.name = "input_and_output_closed", .closed = {0, 1}},
        {.name = "input_and_error_closed", .closed = {0, 2}},
        {.name = "output_and_error_closed", .closed = {1, 2}},
        {.name = "all_three_closed", .closed = {0, 1, 2}},
        {.name = "output_and_error_closed_without_a_null_device",
         .closed = {1, 2},
         .no_null_device = true},
        {.name = "output_on_dev_full", .out = output_to::full},
        {.name = "output_into_the_demo_itself", .out = output_to::the_demo},
        {.name = "output_appended_to_the_demo_itself", .out = output_to::demo_appended},
        {.name = "error_appended_to_the_demo_itself", .error_to_the_demo = true},
        {.name = "the_null_device_given_with_output_on_it",
         .out = output_to::null_device,
         .path = "/dev/null"},
        {.name = "the_null_device_given_with_output_closed", .closed = {1}, .path = "/dev/null"},
        {.name = "standard_output_given_as_the_path", .path = "/dev/stdout"},
        {.name = "output_to_a_reader_gone", .out = output_to::gone_reader},
    };
}

std::vector<inherited_case> limit_rows() {
    return {
        {.name = "file_size_limit_below_the_first_marker", .fsize = file_limit::below_first_marker},
        {.name = "file_size_limit_between_two_markers", .fsize = file_limit::between_markers},
        {.name = "file_size_limit_above_the_size", .fsize = file_limit::above_the_size},
        {.name = "three_descriptors_at_most", .nofile = 3},
        {.name = "four_descriptors_at_most", .nofile = 4},
        {.name = "five_descriptors_at_most", .nofile = 5},
        {.name = "stack_of_64_kib", .stack = rlim_t{64} << 10U},
    };
}

// Each signal ignored, blocked and at its default action. Those that a
// run may raise itself are met with what raises them: SIGPIPE with a reader
// gone, SIGXFSZ with a file-size limit between two markers, SIGTTOU in a
// terminal's background.
std::vector<inherited_case> signal_rows() {
    struct named_signal {
        const char* name;
        int number;
    };
    struct named_action {
        const char* name;
        action disposition;
    };
    std::vector<inherited_case> rows;
    for (const named_signal s : {named_signal{"sigpipe", SIGPIPE},
                                 {"sigxfsz", SIGXFSZ},
                                 {"sigbus", SIGBUS},
                                 {"sigio", SIGIO},
                                 {"sigttou", SIGTTOU},
                                 {"sigint", SIGINT},
                                 {"sighup", SIGHUP}}) {
        for (const named_action a : {named_action{"ignored", action::ignored},
                                     {"blocked", action::blocked},
                                     {"at_its_default", action::default_action}}) {
            inherited_case row{.name = std::string(s.name) + "_" + a.name,
                               .signal = s.number,
                               .disposition = a.disposition};
            if (s.number == SIGPIPE) {
                row.out = output_to::gone_reader;
            } else if (s.number == SIGXFSZ) {
                row.fsize = file_limit::between_markers;
            } else if (s.number == SIGTTOU) {
                row.tty = terminal::background;
            }
            rows.push_back(row);
        }
    }
    return rows;
}

std::vector<inherited_case> session_rows() {
    return {
        {.name = "no_controlling_terminal", .setsid = true},
        {.name = "error_on_a_terminal_that_is_not_the_controlling_one",
         .tty = terminal::not_controlling},
        {.name = "terminal_foreground_with_tostop", .tty = terminal::foreground},
        {.name = "terminal_background_with_tostop", .tty = terminal::background},
        {.name = "moved_to_the_background_between_its_look_and_its_line",
         .tty = terminal::moved_to_background,
         .look = 1},
    };
}

INSTANTIATE_TEST_SUITE_P(descriptors, inherited, ::testing::ValuesIn(descriptor_rows()),
                         case_name{});
INSTANTIATE_TEST_SUITE_P(limits, inherited, ::testing::ValuesIn(limit_rows()), case_name{});
INSTANTIATE_TEST_SUITE_P(signals, inherited, ::testing::ValuesIn(signal_rows()), case_name{});
INSTANTIATE_TEST_SUITE_P(sessions, inherited, ::testing::ValuesIn(session_rows()), case_name{});

}  // namespace
