// Makes a run of the tool take the views or the reads, whatever this
// machine would choose: the preloaded hooks (QUORVANE_HOOK_KERNEL_REPORT)
// show it a kernel report that chooses that path, so every machine tests
// both. The tool reads that report on Linux on x86-64 only; elsewhere it
// views, so a run can be made to view there and not to read, and a test
// that needs the reads skips, saying so.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_patcher/demo_patcher.h"
#include "demo_patcher/file/read_size.h"
#include "test_support.h"

namespace quorvane::testing {

// Whether the tool reads the kernel's report here.
inline constexpr bool kernel_report_read =
#if defined(__linux__) && defined(__x86_64__)
    true;
#else
    false;
#endif

// Whether a run can be made to take `path` here.
inline constexpr bool path_can_be_forced(read_path path) {
    return kernel_report_read || path == read_path::views;
}

inline const char* path_name(read_path path) {
    return path == read_path::views ? "views" : "reads";
}

// A kernel report that chooses `path`: the lines of the two processors
// measured, an AMD EPYC of the Zen 4 generation, whose every kernel return
// is costly (reads), and an Intel Xeon, whose returns are not (views).
inline kernel_mitigations report_choosing(read_path path) {
    if (path == read_path::reads) {
        return {"Mitigation: Safe RET", "Not affected", "Not affected"};
    }
    return {"Not affected", "Vulnerable", "Not affected"};
}

// The size of each read of a run made to take `path`.
inline std::size_t forced_read_size(read_path path) { return read_size_for(report_choosing(path)); }

inline void write_kernel_report(const std::filesystem::path& dir, read_path path) {
    std::filesystem::create_directories(dir);
    const kernel_mitigations report = report_choosing(path);
    std::ofstream(dir / "spec_rstack_overflow") << report.return_stack << '\n';
    std::ofstream(dir / "retbleed") << report.retbleed << '\n';
    std::ofstream(dir / "meltdown") << report.meltdown << '\n';
}

// The environment for run_program that makes the tool take `path`: the
// hooks preloaded, a report in `dir` (created here), and each of its views
// logged in `dir` for expect_path_taken.
inline std::vector<std::string> forced_path_env(read_path path, const std::filesystem::path& dir) {
    write_kernel_report(dir, path);
    return {std::string("LD_PRELOAD=") + QUORVANE_TEST_HOOKS,
            "QUORVANE_HOOK_KERNEL_REPORT=" + dir.string(),
            "QUORVANE_HOOK_MAP_LOG=" + (dir / "maps.log").string()};
}

// Checks that a run with forced_path_env(path, dir), which reached the
// scan, took `path`: views were made, or none.
inline void expect_path_taken(read_path path, const std::filesystem::path& dir) {
    EXPECT_EQ(std::filesystem::exists(dir / "maps.log"), path == read_path::views)
        << "the run was to take the " << path_name(path);
}

// The same, as words for a shell command line.
inline std::string forced_path_words(read_path path, const std::filesystem::path& dir) {
    std::string words;
    for (const std::string& word : forced_path_env(path, dir)) {
        words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

}  // namespace quorvane::testing

// Skips the test where a run of the tool cannot be made to take `path`.
#define QUORVANE_SKIP_UNLESS_PATH_CAN_BE_FORCED(path)                                   \
    do {                                                                                \
        if (!::quorvane::testing::path_can_be_forced(path)) {                           \
            GTEST_SKIP() << "the tool reads no kernel report here, so a run cannot be " \
                            "made to take the reads";                                   \
        }                                                                               \
    } while (false)

// Skips the test where the tool reads no kernel report.
#define QUORVANE_SKIP_UNLESS_KERNEL_REPORT_READ() \
    QUORVANE_SKIP_UNLESS_PATH_CAN_BE_FORCED(::quorvane::read_path::reads)
