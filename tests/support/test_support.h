// Helpers shared by the tests: temporary folders, whole-file I/O, running a
// program and capturing what it prints, SHA-256, and a reference patcher.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

// A fresh, uniquely named folder under the system's temporary folder,
// removed with everything in it when the object goes away.
class temp_dir {
public:
    temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    ~temp_dir();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::string file(std::string_view name) const;

private:
    std::filesystem::path path_;
};

// Every path in the tests is a UTF-8 string, as the tool sees it; these
// convert to and from the file system's own paths (UTF-16 on Windows).
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

// How the tool ends each line it prints.
#ifdef _WIN32
inline constexpr std::string_view line_end = "\r\n";
#else
inline constexpr std::string_view line_end = "\n";
#endif

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

struct run_result {
    int status = -1;     // the exit status, or 128 + the signal that ended it
    std::string output;  // everything written to standard output
    std::string errors;  // everything written to standard error
};

// A run's status and output, for failure messages.
std::string describe(const run_result& run);

// Called with all the output so far, each time more of it arrives.
using output_watcher = std::function<void(const std::string&)>;

// Called in the child between fork and exec, once its standard
// descriptors are set, to set up what the program inherits (descriptors
// closed, limits, signal actions, a session or a terminal). Only calls that
// are safe in a forked child. POSIX only.
using child_setup = std::function<void()>;

// Runs `program` with `args` (no shell), standard input from the null
// device, in folder `cwd` if given, with the "NAME=VALUE" entries of `env`
// added to its environment. A run that takes over `timeout_seconds` is
// killed.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd = {}, const output_watcher& watch = {},
                       unsigned timeout_seconds = 120, const std::vector<std::string>& env = {},
                       const child_setup& in_child = {});

// Whether this build's programs run under an emulator (a cross build's
// tests under qemu-user). run_program and run_and_kill then start them
// through it; a host program (a shell, `script`, `fiu-run`) cannot start
// them at all. POSIX only.
bool programs_are_emulated();

// Starts `program` with `args`, its output discarded, kills it with
// SIGKILL after `delay` and returns its status (128 + 9 if the kill ended
// it, its exit status if it had finished first). POSIX only.
int run_and_kill(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::microseconds delay);

// Lower-case hex SHA-256 of a byte string and of a file.
std::string sha256_hex(std::string_view bytes);
std::string sha256_file(const std::string& path);

// `size` bytes of filler (no "+") with "+showscores" at each of `at`.
std::string file_with_scoreboards(std::size_t size, const std::vector<std::size_t>& at);

// What a correct run makes of `bytes`, written plainly and separately from
// the tool's scanner: every "+commandmen" and "+showscores" whose eleven
// bytes lie inside, rewritten.
struct reference_result {
    std::string bytes;
    std::uint64_t command_menu = 0;
    std::uint64_t scoreboard = 0;
};
reference_result reference_patch(std::string bytes);

// Whether the tests run in CI (CI=true), where every prerequisite is
// installed: a test that would skip for want of one fails there instead.
bool in_ci();

// Skips the test for want of a prerequisite (a program, a folder) that
// `message`, a string, names, or, in CI, fails it.
#define QUORVANE_SKIP_FOR_WANT_OF(message)                                              \
    do {                                                                                \
        if (::quorvane::testing::in_ci()) {                                             \
            FAIL() << (message) << " (CI=true: a missing prerequisite fails the test)"; \
        }                                                                               \
        GTEST_SKIP() << (message);                                                      \
    } while (false)

// Names each row of a parameterised table after its `name` field.
struct case_name {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& row) const {
        return row.param.name;
    }
};

// The three lines of a completed run.
std::string done_output(std::string_view path, std::uint64_t command_menu,
                        std::uint64_t scoreboard);

// The two lines of a run that failed after the file was opened.
std::string failed_output(std::string_view path, std::string_view reason);

// A run on `path`, whose bytes were `original`, that another program's
// writing either made refuse the demo (status 1, the could-not-open line,
// the reason on standard error, the file unchanged) or did not (a
// completed run, the file as the reference patcher has it).
void expect_refused_as_written_elsewhere_or_patched(const run_result& run, const std::string& path,
                                                    const std::string& original, bool refused);

// After a run that stopped early: the file keeps its length, and every byte
// that differs from `original` is one that `finished` (the whole job done)
// has too: a replaced marker byte.
void expect_only_marker_bytes_changed(const std::string& original, const std::string& now,
                                      const std::string& finished);

// A clean rerun on `path` finishes the job, giving `finished`, and says how
// much it still had to do.
void expect_rerun_finishes(const std::string& path, const std::string& finished);

}  // namespace quorvane::testing
