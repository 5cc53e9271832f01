// End-to-end cases that only POSIX systems have: file permissions,
// symbolic links, and other programs changing the file during a run.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "forced_path.h"
#include "test_support.h"

namespace quorvane::testing {
namespace {

run_result run_tool_with(const std::vector<std::string>& args) {
    return run_program(QUORVANE_BINARY, args);
}

class end_to_end : public ::testing::Test {
protected:
    temp_dir dir_;
};

// A file that nobody may write is refused as read-only, by the tool itself,
// both to an ordinary user and to root, whom the system would let write it.
// As root, the tool runs a second time as the unprivileged user "nobody",
// through setpriv (util-linux).
TEST_F(end_to_end, read_only_file_is_not_opened_and_stays_unchanged) {
    const std::string path = dir_.file("readonly.dem");
    write_file(path, "+showscores");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    std::vector<std::vector<std::string>> commands{{QUORVANE_BINARY}};
    if (::geteuid() == 0 && !programs_are_emulated()) {
        commands.push_back({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            QUORVANE_BINARY});
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    }
    for (std::vector<std::string> command : commands) {
        SCOPED_TRACE(command.front());
        command.push_back(path);
        const run_result run = run_program(command.front(), {command.begin() + 1, command.end()});
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_EQ(run.output, "Could not open " + path + "\n");
        EXPECT_EQ(run.errors,
                  "quorvane: " + path + ": read-only file (no write permission for anyone)\n");
        EXPECT_EQ(read_file(path), "+showscores");
    }
}

// Any other permissions are the system's to judge: a file with any one
// write bit is written by root, and by its owner only with the owner's.
struct write_bit_case {
    const char* name;
    std::filesystem::perms write;  // the one write bit, beside read bits for all
    friend void PrintTo(const write_bit_case& c, std::ostream* out) { *out << c.name; }
};

class one_write_bit : public ::testing::TestWithParam<write_bit_case> {
protected:
    temp_dir dir_;
};

TEST_P(one_write_bit, is_the_systems_to_decide) {
    using std::filesystem::perms;
    const write_bit_case& c = GetParam();
    const std::string path = dir_.file("demo.dem");
    write_file(path, "+showscores");
    std::filesystem::permissions(
        path, perms::owner_read | perms::group_read | perms::others_read | c.write);
    const run_result run = run_tool_with({path});
    if (::geteuid() == 0 || c.write == perms::owner_write) {
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.output, done_output(path, 0, 1));
        EXPECT_EQ(read_file(path), "+sh0wscores");
    } else {
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_EQ(run.errors, "quorvane: " + path + ": " + std::strerror(EACCES) + "\n");
        EXPECT_EQ(read_file(path), "+showscores");
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, one_write_bit,
    ::testing::Values(write_bit_case{"owner", std::filesystem::perms::owner_write},
                      write_bit_case{"group", std::filesystem::perms::group_write},
                      write_bit_case{"others", std::filesystem::perms::others_write}),
    case_name{});

// A demo that another program has open for writing (a game server still
// recording it) is refused, and left as it is; one that another program
// only reads (a player watching it, a backup) is patched.
struct held_open_case {
    const char* name;
    int flags;  // how the other program holds the demo open
    bool refused;
    friend void PrintTo(const held_open_case& c, std::ostream* out) { *out << c.name; }
};

class held_open_elsewhere : public ::testing::TestWithParam<held_open_case> {
protected:
    temp_dir dir_;
};

TEST_P(held_open_elsewhere, is_refused_only_while_someone_writes) {
    const held_open_case& c = GetParam();
    const std::string path = dir_.file("recording.dem");
    write_file(path, "xx+showscores+commandmenu");
    // This test's own process stands for the other program.
    const int held = ::open(path.c_str(), c.flags | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    const run_result run = run_tool_with({path});
    ::close(held);
    expect_refused_as_written_elsewhere_or_patched(run, path, "xx+showscores+commandmenu",
                                                   c.refused);
}

INSTANTIATE_TEST_SUITE_P(table, held_open_elsewhere,
                         ::testing::Values(held_open_case{"for_writing", O_WRONLY, true},
                                           held_open_case{"for_reading_and_writing", O_RDWR, true},
                                           held_open_case{"for_appending", O_WRONLY | O_APPEND,
                                                          true},
                                           held_open_case{"for_reading", O_RDONLY, false}),
                         case_name{});

// FIFOs, devices and directories are refused on a look at the path, before
// any open: opening some of them has effects of its own. inotify sees
// every open of the FIFO.
TEST_F(end_to_end, fifo_is_never_opened) {
    const std::string path = dir_.file("pipe.dem");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    const run_result run = run_tool_with({path});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.output, "Could not open " + path + "\n");
    std::array<char, 4096> events{};
    const ssize_t got = ::read(watch, events.data(), events.size());
    EXPECT_EQ(got, -1) << "the FIFO was opened";
    ::close(watch);
}

TEST_F(end_to_end, symlink_is_followed_to_the_file) {
    const std::string target = dir_.file("real.dem");
    write_file(target, "+showscores");
    std::filesystem::create_symlink(target, dir_.path() / "link.dem");
    const run_result run = run_tool_with({dir_.file("link.dem")});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(read_file(target), "+sh0wscores");
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "link.dem"));
}

// Another program cuts the file short while the tool goes through it: the
// tool says so and stops, and the marker beyond the new end is not written,
// which would extend the file again. The run is made to view the file, or
// to read it: each meets the cut its own way (the cut lies past the first
// window, with a marker in it, and before the end, which takes about a
// second to reach).
struct shrinking_case {
    const char* name;
    std::vector<std::uint64_t> markers;  // where each "+showscores" starts
    std::uint64_t cut;
    read_path path;
    friend void PrintTo(const shrinking_case& c, std::ostream* out) { *out << c.name; }
};

constexpr std::uint64_t shrinking_size = std::uint64_t{4} << 30;

class shrinking : public ::testing::TestWithParam<shrinking_case> {
protected:
    void SetUp() override { QUORVANE_SKIP_UNLESS_PATH_CAN_BE_FORCED(GetParam().path); }
    temp_dir dir_;
};

TEST_P(shrinking, file_cut_during_the_run_is_reported_and_not_extended) {
    const shrinking_case& c = GetParam();
    const std::string path = dir_.file("shrinking.dem");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(shrinking_size)), 0);
        for (const std::uint64_t at : c.markers) {
            ASSERT_EQ(::pwrite(fd, "+showscores", 11, static_cast<off_t>(at)), 11);
        }
        ASSERT_EQ(::close(fd), 0);
    }
    std::string expected(c.cut, '\0');
    for (const std::uint64_t at : c.markers) {
        if (at + 11 <= c.cut) {
            expected.replace(at, 11, "+sh0wscores");
        }
    }
    bool truncated = false;
    const auto cut_when_working = [&](const std::string& output) {
        if (!truncated && output.find("...\n") != std::string::npos) {
            std::filesystem::resize_file(path, c.cut);
            truncated = true;
        }
    };
    const run_result run = run_program(QUORVANE_BINARY, {path}, {}, cut_when_working, 120,
                                       forced_path_env(c.path, dir_.path() / "kernel-report"));
    ASSERT_TRUE(truncated);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.output, failed_output(path, "read failed: the file shrank to " +
                                                  std::to_string(c.cut) + " bytes during the run"));
    EXPECT_EQ(std::filesystem::file_size(path), c.cut);
    EXPECT_TRUE(read_file(path) == expected);
    expect_path_taken(c.path, dir_.path() / "kernel-report");
}

INSTANTIATE_TEST_SUITE_P(table, shrinking,
                         ::testing::Values(shrinking_case{"met_in_a_view",
                                                          {5, shrinking_size / 2},
                                                          std::uint64_t{4} << 20,
                                                          read_path::views},
                                           shrinking_case{"met_in_a_read",
                                                          {5, shrinking_size / 2},
                                                          std::uint64_t{4} << 20,
                                                          read_path::reads}),
                         case_name{});

// Bytes appended while the tool runs lie beyond the size it took at the
// start: they are neither scanned nor changed, and the run completes.
TEST_F(end_to_end, bytes_appended_during_the_run_are_left_alone) {
    constexpr std::uint64_t size = std::uint64_t{4} << 30;
    const std::string path = dir_.file("growing.dem");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(::pwrite(fd, "+showscores", 11, static_cast<off_t>(size - 11)), 11);
        ASSERT_EQ(::close(fd), 0);
    }
    bool appended = false;
    const auto append_when_working = [&](const std::string& output) {
        if (!appended && output.find("...\n") != std::string::npos) {
            std::ofstream(path, std::ios::binary | std::ios::app) << "+showscores";
            appended = true;
        }
    };
    const run_result run = run_program(QUORVANE_BINARY, {path}, {}, append_when_working);
    ASSERT_TRUE(appended);
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.output, done_output(path, 0, 1));
    EXPECT_EQ(std::filesystem::file_size(path), size + 11);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - 11));
    std::string tail(22, '?');
    in.read(tail.data(), 22);
    EXPECT_EQ(tail, "+sh0wscores+showscores");
}

// The README's line for many demos at once: find and xargs, four runs at a
// time, on names with spaces and non-ASCII characters in nested folders.
TEST_F(end_to_end, many_demos_at_once_with_find_and_xargs) {
    if (programs_are_emulated()) {
        GTEST_SKIP() << "a host program (xargs) cannot start this build's programs, which run "
                        "under an emulator";
    }
    const std::vector<std::string> names{"my demos/a b.dem", "my demos/d\xc3\xa9 mo.dem",
                                         "my demos/sub/\xe2\x9c\x93 final.dem",
                                         "my demos/sub/-n.dem"};
    std::filesystem::create_directories(dir_.path() / "my demos" / "sub");
    for (const std::string& name : names) {
        write_file(dir_.file(name), "xx+showscores+commandmenu");
    }
    const run_result run =
        run_program("/bin/sh", {"-c", R"(find "$1" -name '*.dem' -print0 | xargs -0 -n1 -P4 "$2")",
                                "sh", dir_.file("my demos"), QUORVANE_BINARY});
    EXPECT_EQ(run.status, 0) << describe(run);
    for (const std::string& name : names) {
        EXPECT_EQ(read_file(dir_.file(name)), "xx+sh0wscores+c0mmandmenu") << name;
        EXPECT_NE(run.output.find("Working on " + dir_.file(name) + "...\n"), std::string::npos)
            << name;
    }
    std::size_t done = 0;
    for (std::size_t at = 0; (at = run.output.find("Tasselbury 2005\n", at)) != std::string::npos;
         ++at) {
        ++done;
    }
    EXPECT_EQ(done, names.size()) << run.output;
}

}  // namespace
}  // namespace quorvane::testing
