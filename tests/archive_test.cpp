// A download dropped on the tool as it came: every kind of archive and
// compressed file of a demo is refused, whatever its name, and left byte
// for byte as it was, also a zip told only by its end; a tar of demos is patched and stays a valid
// tar; a demo named like an archive is patched as any other file. The archives are made at build
// time by tests/support/make_archives.py, of a demo that it writes and of a real recording where
// the build found one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvane::testing {
namespace {

std::string archives_dir() { return QUORVANE_ARCHIVES_DIR; }

// The real recording that the build archived, where it found one.
constexpr const char* real_stem = "cs16-name-change";

// Skips the test (fails it in CI) where the build could not make `file`.
#define QUORVANE_NEED_ARCHIVE(file)                                                         \
    do {                                                                                    \
        if (archives_dir().empty()) {                                                       \
            QUORVANE_SKIP_FOR_WANT_OF("no archives were made: the build found no python3"); \
        }                                                                                   \
        if (!std::filesystem::exists(utf8_path(archives_dir() + "/" + (file)))) {           \
            QUORVANE_SKIP_FOR_WANT_OF("no " + std::string(file) + " in " + archives_dir() + \
                                      ": the build found no real recording to archive (" +  \
                                      real_stem + ".dem in the demos folder)");             \
        }                                                                                   \
    } while (false)

constexpr const char* take_it_out = ", not a demo: take the .dem file out of it first";
constexpr const char* decompress = ", not a demo: decompress it first";

struct refused_case {
    const char* name;
    std::string file;  // in the archives folder
    std::string reason;
    friend void PrintTo(const refused_case& c, std::ostream* out) { *out << c.name; }
};

// Every kind of archive of one demo, `stem` naming the files.
std::vector<refused_case> archives_of(const std::string& stem) {
    const std::string zip = std::string("a zip archive") + take_it_out;
    return {
        {"stored_zip", stem + ".zip", zip},
        {"deflated_zip", stem + "-deflated.zip", zip},
        {"seven_zip", stem + ".7z", std::string("a 7z archive") + take_it_out},
        {"rar_5", stem + ".rar", std::string("a RAR archive") + take_it_out},
        {"rar_4", stem + "-rar4.rar", std::string("a RAR archive") + take_it_out},
        {"cabinet", stem + ".cab", std::string("a cabinet (.cab) archive") + take_it_out},
        {"gzip", stem + ".dem.gz", std::string("a gzip-compressed file") + decompress},
        {"gzipped_tar", stem + ".tar.gz", std::string("a gzip-compressed file") + decompress},
        {"bzip2", stem + ".dem.bz2", std::string("a bzip2-compressed file") + decompress},
        {"xz", stem + ".dem.xz", std::string("an xz-compressed file") + decompress},
        {"zstd", stem + ".dem.zst", std::string("a zstd-compressed file") + decompress},
        {"lz4", stem + ".dem.lz4", std::string("an lz4-compressed file") + decompress},
        {"lz4_legacy", stem + "-legacy.dem.lz4",
         std::string("an lz4-compressed file") + decompress},
    };
}

std::vector<refused_case> sample_cases() {
    std::vector<refused_case> cases = archives_of("demo");
    const std::string zip = std::string("a zip archive") + take_it_out;
    cases.push_back({"zip_with_no_member", "empty.zip", zip});
    cases.push_back({"split_zip", "demo-split.zip", zip});
    cases.push_back({"split_zip_in_one_segment", "demo-one-segment.zip", zip});
    // Told by their end: the first bytes are a program's, anything, or
    // the middle of a member.
    cases.push_back({"self_extracting_zip", "demo-self-extracting.exe", zip});
    cases.push_back({"zip_after_other_bytes", "demo-after-bytes.zip", zip});
    cases.push_back({"self_extracting_zip64", "demo-zip64.exe", zip});
    cases.push_back(
        {"self_extracting_zip_followed_by_zeros", "demo-self-extracting-padded.exe", zip});
    cases.push_back(
        {"self_extracting_zip_followed_by_a_signature", "demo-self-extracting-signed.exe", zip});
    cases.push_back({"last_part_of_a_split_zip", "demo-split-last.zip", zip});
    return cases;
}

class refused : public ::testing::TestWithParam<refused_case> {
protected:
    temp_dir dir_;
};

// Under its own name and renamed as a demo: the could-not-open line, the
// reason on standard error, status 1, the file as it was, nothing made.
TEST_P(refused, with_the_reason_and_left_as_it_was) {
    const refused_case& c = GetParam();
    QUORVANE_NEED_ARCHIVE(c.file);
    const std::string original = read_file(archives_dir() + "/" + c.file);
    for (const std::string& name : {c.file, std::string("match.dem")}) {
        SCOPED_TRACE(name);
        const std::string path = dir_.file(name);
        write_file(path, original);
        const run_result run = run_program(QUORVANE_BINARY, {path});
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_EQ(run.output, "Could not open " + path + std::string(line_end));
        EXPECT_EQ(run.errors, "quorvane: " + path + ": " + c.reason + std::string(line_end));
        EXPECT_TRUE(read_file(path) == original) << "the archive was changed";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
        std::filesystem::remove(utf8_path(path));
    }
}

INSTANTIATE_TEST_SUITE_P(sample, refused, ::testing::ValuesIn(sample_cases()), case_name{});
INSTANTIATE_TEST_SUITE_P(real_recording, refused, ::testing::ValuesIn(archives_of(real_stem)),
                         case_name{});

// The members of a tar, checked as tar checks them: each header's checksum
// (the sum of its bytes, the checksum's own field counted as spaces) is the
// one it holds, and the archive ends with two blocks of zeros.
struct tar_member {
    std::string name;
    std::string bytes;
};

std::vector<tar_member> tar_members(const std::string& tar) {
    constexpr std::size_t block = 512;
    std::vector<tar_member> members;
    std::size_t at = 0;
    while (true) {
        if (at + block > tar.size()) {
            ADD_FAILURE() << "the tar ends without its end blocks";
            return members;
        }
        const std::string header = tar.substr(at, block);
        if (header == std::string(block, '\0')) {
            EXPECT_EQ(tar.substr(at + block, block), std::string(block, '\0'));
            return members;
        }
        unsigned long sum = 0;
        for (std::size_t i = 0; i < block; ++i) {
            sum += i >= 148 && i < 156 ? unsigned{' '} : static_cast<unsigned char>(header[i]);
        }
        EXPECT_EQ(std::stoul(header.substr(148, 8), nullptr, 8), sum) << "a header's checksum";
        const std::size_t size = std::stoul(header.substr(124, 12), nullptr, 8);
        members.push_back({header.substr(0, header.find('\0')), tar.substr(at + block, size)});
        at += block + (size + block - 1) / block * block;
    }
}

struct tar_case {
    const char* name;
    std::string file;  // in the archives folder
    friend void PrintTo(const tar_case& c, std::ostream* out) { *out << c.name; }
};

class tar : public ::testing::TestWithParam<tar_case> {
protected:
    temp_dir dir_;
};

// Patched as any other file, and still a tar whose demos, taken out of it,
// are the patched demos.
TEST_P(tar, is_patched_and_stays_valid) {
    const tar_case& c = GetParam();
    QUORVANE_NEED_ARCHIVE(c.file);
    const std::string original = read_file(archives_dir() + "/" + c.file);
    const reference_result expected = reference_patch(original);
    ASSERT_GT(expected.command_menu + expected.scoreboard, 0U);
    const std::string path = dir_.file(c.file);
    write_file(path, original);

    const run_result run = run_program(QUORVANE_BINARY, {path});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.output, done_output(path, expected.command_menu, expected.scoreboard));
    const std::string patched = read_file(path);
    EXPECT_TRUE(patched == expected.bytes);

    const std::vector<tar_member> before = tar_members(original);
    const std::vector<tar_member> after = tar_members(patched);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_TRUE(after[i].bytes == reference_patch(before[i].bytes).bytes) << after[i].name;
    }
#ifndef _WIN32
    // And tar itself lists it and takes each demo out of it as patched.
    const std::string tar_program = QUORVANE_TAR;
    if (tar_program.empty()) {
        QUORVANE_SKIP_FOR_WANT_OF("tar was not found at build time");
    }
    std::string names;
    for (const tar_member& member : before) {
        names += member.name + "\n";
        const run_result taken = run_program(tar_program, {"-xOf", path, member.name});
        EXPECT_EQ(taken.status, 0) << describe(taken) << taken.errors;
        EXPECT_TRUE(taken.output == reference_patch(member.bytes).bytes) << member.name;
    }
    const run_result listed = run_program(tar_program, {"-tf", path});
    EXPECT_EQ(listed.status, 0) << describe(listed) << listed.errors;
    EXPECT_EQ(listed.output, names);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    table, tar,
    ::testing::Values(tar_case{"one_demo", "demo.tar"}, tar_case{"a_season_of_demos", "season.tar"},
                      tar_case{"real_recording", std::string(real_stem) + ".tar"}),
    case_name{});

// A demo is patched whatever its name: only its bytes tell an archive.
TEST(named_like_an_archive, a_demo_is_patched) {
    QUORVANE_NEED_ARCHIVE("demo.dem");
    const std::string original = read_file(archives_dir() + "/demo.dem");
    const reference_result expected = reference_patch(original);
    temp_dir dir;
    for (const char* name : {"match.zip", "match.7z", "match.rar", "match.dem.gz", "match.tar"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        write_file(path, original);
        const run_result run = run_program(QUORVANE_BINARY, {path});
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.output, done_output(path, expected.command_menu, expected.scoreboard));
        EXPECT_TRUE(read_file(path) == expected.bytes);
    }
}

// A file as short as the start of a signature, one byte or more short of
// all of it, is no archive: only the bytes that the file holds are asked,
// not the zeros past its end, which would complete some signatures.
TEST(cut_short_signature, is_patched_as_a_demo) {
    using namespace std::string_literals;
    const std::vector<std::string> signatures{
        "PK\x03\x04"s,
        "PK\x05\x06"s,
        "PK\x07\x08PK\x03\x04"s,
        "PK00PK\x03\x04"s,
        "Rar!\x1a\x07\x00"s,
        "Rar!\x1a\x07\x01\x00"s,
        "7z\xbc\xaf\x27\x1c"s,
        "MSCF\0\0\0\0"s,
        "\x1f\x8b\x08\x00"s,
        "BZh91AY&SY"s,
        "BZh9\x17\x72\x45\x38\x50\x90"s,
        "\xfd\x37\x7a\x58\x5a\x00"s,
        "\x28\xb5\x2f\xfd\x24"s,
        "\x04\x22\x4d\x18\x64\x40"s,
        "\x02\x21\x4c\x18"s,
        "\x50\x2a\x4d\x18\0\0\0\0"s,
    };
    temp_dir dir;
    const std::string path = dir.file("match.dem");
    for (const std::string& signature : signatures) {
        for (std::size_t length = 1; length < signature.size(); ++length) {
            const std::string start = signature.substr(0, length);
            SCOPED_TRACE(::testing::PrintToString(start));
            write_file(path, start);
            const run_result run = run_program(QUORVANE_BINARY, {path});
            EXPECT_EQ(run.status, 0) << describe(run) << run.errors;
            EXPECT_EQ(run.output, done_output(path, 0, 0));
            EXPECT_TRUE(read_file(path) == start);
        }
    }
}

}  // namespace
}  // namespace quorvane::testing
