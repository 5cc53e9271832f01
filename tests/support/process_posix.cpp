// Running programs on POSIX systems: fork, exec, a pipe for the output.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "test_support.h"

namespace quorvane::testing {

namespace {

// A null-terminated array of pointers into `strings`, for exec.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The ELF machine number of the processor that the tests are built for.
#if defined(__aarch64__)
constexpr unsigned own_elf_machine = 183;
#elif defined(__x86_64__)
constexpr unsigned own_elf_machine = 62;
#else
constexpr unsigned own_elf_machine = 0;
#endif

// Whether `program` is one of this build's own programs for a processor
// that this machine runs only through the emulator (a cross build's tests
// under qemu-user): an ELF file for the same machine as the tests.
bool needs_emulator(const std::string& program) {
    if (std::string_view(QUORVANE_EMULATOR).empty()) {
        return false;
    }
    std::array<unsigned char, 20> header{};
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t got = ::read(fd, header.data(), header.size());
    ::close(fd);
    const auto machine = static_cast<unsigned>(header[18] | header[19] << 8U);
    return got == static_cast<ssize_t>(header.size()) && header[0] == 0x7f && header[1] == 'E' &&
           header[2] == 'L' && header[3] == 'F' && machine == own_elf_machine;
}

// Starts `program` with standard output on `out` (or /dev/null where `out`
// is negative), standard error on `errors` (or the tests' own where it is
// negative) and standard input from /dev/null.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, int out, int close_in_child, unsigned timeout_seconds,
            int errors = -1, const std::vector<std::string>& env = {},
            const child_setup& in_child = {}) {
    // A program of this build for another processor runs under the
    // emulator, which gets the extra environment entries for the program
    // alone (a preloaded library is the program's, not the emulator's).
    const bool emulated = needs_emulator(program);
    std::vector<std::string> strings;
    if (emulated) {
        strings = {QUORVANE_EMULATOR, "-L", QUORVANE_EMULATOR_ROOT};
        for (const std::string& entry : env) {
            strings.insert(strings.end(), {"-E", entry});
        }
    }
    strings.push_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers_to(strings);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    if (!emulated) {
        environment.insert(environment.end(), env.begin(), env.end());
    }
    std::vector<char*> envp = pointers_to(environment);

    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(out >= 0 ? out : null_fd, STDOUT_FILENO);
        if (errors >= 0) {
            ::dup2(errors, STDERR_FILENO);
        }
        if (close_in_child >= 0) {
            ::close(close_in_child);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::alarm(timeout_seconds);  // survives exec: a hung tool dies of SIGALRM
        if (in_child) {
            in_child();
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return child;
}

int wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool programs_are_emulated() { return !std::string_view(QUORVANE_EMULATOR).empty(); }

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const output_watcher& watch,
                       unsigned timeout_seconds, const std::vector<std::string>& env,
                       const child_setup& in_child) {
    std::array<int, 2> pipe_fds{};
    if (::pipe(pipe_fds.data()) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Standard error goes to an unnamed file, read once the program ends, so
    // that neither pipe can fill up while the other is read.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> errors(std::tmpfile(), std::fclose);
    if (!errors) {
        throw std::runtime_error("tmpfile failed");
    }
    const pid_t child = spawn(program, args, cwd, pipe_fds[1], pipe_fds[0], timeout_seconds,
                              ::fileno(errors.get()), env, in_child);
    ::close(pipe_fds[1]);
    run_result result;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], chunk.data(), chunk.size());
        if (got > 0) {
            result.output.append(chunk.data(), static_cast<std::size_t>(got));
            if (watch) {
                watch(result.output);
            }
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_fds[0]);
    result.status = wait_for(child);
    std::rewind(errors.get());
    for (std::size_t got = 0;
         (got = std::fread(chunk.data(), 1, chunk.size(), errors.get())) > 0;) {
        result.errors.append(chunk.data(), got);
    }
    return result;
}

int run_and_kill(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::microseconds delay) {
    const pid_t child = spawn(program, args, {}, -1, -1, 120);
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    return wait_for(child);
}

}  // namespace quorvane::testing
