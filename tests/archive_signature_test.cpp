// What archive_kind_of() makes of a file's first bytes: every signature it
// knows, with the bytes of each that it needs and no fewer; near misses of
// each, which are no archive; and the starts of real demos and other files.
#include "archive_signature.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvane::testing {
namespace {

using namespace std::string_literals;

std::optional<archive_kind> kind_of(std::string_view bytes) {
    return archive_kind_of({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

struct signature_case {
    const char* name;
    std::string bytes;
    std::optional<archive_kind> kind;
    // Whether `bytes` are all the bytes the signature needs, so that one
    // fewer is no archive.
    bool shortest = false;
    friend void PrintTo(const signature_case& c, std::ostream* out) { *out << c.name; }
};

constexpr auto none = std::nullopt;
constexpr bool shortest = true;

// A skippable frame (zstd and lz4 both have them) with `size` bytes of
// content, which it holds only up to `held` of.
std::string skippable_frame(char low_nibble, std::uint32_t size, std::size_t held) {
    std::string frame = "\x50\x2a\x4d\x18"s;
    frame[0] = static_cast<char>(0x50 | low_nibble);
    for (int i = 0; i < 4; ++i) {
        frame += static_cast<char>(size >> (8 * i) & 0xFFU);
    }
    return frame + std::string(std::min<std::size_t>(size, held), 'x');
}

// The first 64 bytes of a tar: the first member's name, then zeros.
std::string tar_start(const std::string& name) {
    return name + std::string(64 - name.size(), '\0');
}

const std::vector<signature_case>& signature_cases() {
    const std::string lz4_frame = "\x04\x22\x4d\x18\x64\x40"s;
    const std::string zstd_frame = "\x28\xb5\x2f\xfd\x24"s;
    static const std::vector<signature_case> cases{
        // Every signature, with exactly the bytes it needs.
        {"zip_member", "PK\x03\x04"s, archive_kind::zip, shortest},
        {"zip_with_no_member", "PK\x05\x06"s, archive_kind::zip, shortest},
        {"zip_split_first_segment", "PK\x07\x08PK\x03\x04"s, archive_kind::zip, shortest},
        {"zip_split_in_one_segment", "PK00PK\x03\x04"s, archive_kind::zip, shortest},
        {"rar_4", "Rar!\x1a\x07\x00"s, archive_kind::rar, shortest},
        {"rar_5", "Rar!\x1a\x07\x01\x00"s, archive_kind::rar, shortest},
        {"seven_zip", "7z\xbc\xaf\x27\x1c"s, archive_kind::seven_zip, shortest},
        {"cabinet", "MSCF\0\0\0\0"s, archive_kind::cabinet, shortest},
        {"gzip", "\x1f\x8b\x08\x00"s, archive_kind::gzip, shortest},
        {"gzip_with_every_defined_flag", "\x1f\x8b\x08\x1f"s, archive_kind::gzip, shortest},
        {"bzip2_smallest_blocks", "BZh11AY&SY", archive_kind::bzip2, shortest},
        {"bzip2_largest_blocks", "BZh91AY&SY", archive_kind::bzip2, shortest},
        {"bzip2_with_no_data", "BZh9\x17\x72\x45\x38\x50\x90"s, archive_kind::bzip2, shortest},
        {"xz", "\xfd\x37\x7a\x58\x5a\x00"s, archive_kind::xz, shortest},
        {"zstd", zstd_frame, archive_kind::zstd, shortest},
        {"zstd_with_every_other_flag", "\x28\xb5\x2f\xfd\xf7"s, archive_kind::zstd, shortest},
        {"lz4", lz4_frame, archive_kind::lz4, shortest},
        {"lz4_with_every_flag_and_the_largest_blocks", "\x04\x22\x4d\x18\x7d\x70"s,
         archive_kind::lz4, shortest},
        {"lz4_legacy", "\x02\x21\x4c\x18"s, archive_kind::lz4, shortest},
        {"skippable_frame", skippable_frame(0, 0, 0), archive_kind::zstd, shortest},
        {"zstd_after_a_skippable_frame", skippable_frame(0, 4, 4) + zstd_frame, archive_kind::zstd},
        {"lz4_after_a_skippable_frame", skippable_frame(0xF, 4, 4) + lz4_frame, archive_kind::lz4},
        {"lz4_after_two_skippable_frames",
         skippable_frame(3, 0, 0) + skippable_frame(7, 9, 9) + lz4_frame, archive_kind::lz4},
        {"lz4_frame_cut_short_after_a_skippable_frame",
         skippable_frame(0, 4, 4) + lz4_frame.substr(0, 5), archive_kind::zstd},
        {"skippable_frame_longer_than_the_bytes_given", skippable_frame(0, 0xFFFFFFFF, 20),
         archive_kind::zstd},
        // Only the first archive_header_size bytes count.
        {"lz4_beyond_the_bytes_looked_at", skippable_frame(0, 60, 60) + lz4_frame,
         archive_kind::zstd},

        // Near misses: one byte off, or too few bytes.
        {"zip_other_record", "PK\x01\x02"s, none},
        {"zip_lower_case", "pk\x03\x04"s, none},
        {"zip_cut_short", "PK\x03"s, none},
        {"zip_split_mark_alone", "PK\x07\x08\0\0\0\0"s, none},
        {"zip_split_mark_before_another_record", "PK\x07\x08PK\x01\x02"s, none},
        {"zip_split_mark_in_one_segment_before_text", "PK00PKZIP"s, none},
        {"rar_unknown_version", "Rar!\x1a\x07\x02\x00"s, none},
        {"rar_5_next_byte_set", "Rar!\x1a\x07\x01\x01"s, none},
        {"rar_upper_case", "RAR!\x1a\x07\x00"s, none},
        {"seven_zip_last_byte_off", "7z\xbc\xaf\x27\x1d"s, none},
        {"cabinet_reserved_bytes_set", "MSCF\0\0\0\x01"s, none},
        {"cabinet_word_alone", "MSCF is the cabinet magic"s, none},
        {"gzip_unknown_method", "\x1f\x8b\x07\x00"s, none},
        {"gzip_reserved_flag_5", "\x1f\x8b\x08\x20"s, none},
        {"gzip_reserved_flag_6", "\x1f\x8b\x08\x40"s, none},
        {"gzip_reserved_flag_7", "\x1f\x8b\x08\x80"s, none},
        {"bzip2_block_size_0", "BZh01AY&SY", none},
        {"bzip2_block_size_past_9", "BZh:1AY&SY", none},
        {"bzip2_block_magic_off", "BZh91AY&SZ", none},
        {"bzip2_end_magic_off", "BZh9\x17\x72\x45\x38\x50\x91"s, none},
        {"bzip2_text", "BZh9 is not a stream", none},
        {"xz_last_byte_off", "\xfd\x37\x7a\x58\x5a\x01"s, none},
        {"zstd_reserved_bit", "\x28\xb5\x2f\xfd\x08"s, none},
        {"zstd_magic_off", "\x28\xb5\x2f\xfe\x00"s, none},
        {"lz4_version_00", "\x04\x22\x4d\x18\x24\x40"s, none},
        {"lz4_version_10", "\x04\x22\x4d\x18\xa4\x40"s, none},
        {"lz4_reserved_flag", "\x04\x22\x4d\x18\x66\x40"s, none},
        {"lz4_reserved_block_bit_7", "\x04\x22\x4d\x18\x64\xc0"s, none},
        {"lz4_reserved_block_bits_0_to_3", "\x04\x22\x4d\x18\x64\x41"s, none},
        {"lz4_block_size_code_3", "\x04\x22\x4d\x18\x64\x30"s, none},
        {"lz4_legacy_magic_off", "\x02\x21\x4c\x19"s, none},
        {"skippable_magic_below", "\x4f\x2a\x4d\x18\0\0\0\0"s, none},
        {"skippable_magic_above", "\x60\x2a\x4d\x18\0\0\0\0"s, none},

        // Demos and other files.
        {"empty", "", none},
        {"goldsrc_demo", "HLDEMO\0\0\x05\0\0\0\x30\0\0\0"s, none},
        {"source_demo", "HL2DEMO\0\x03\0\0\0\x18\0\0\0"s, none},
        {"marker_first", "+showscores+commandmenu", none},
        {"tar_of_a_demo", tar_start("demo.dem"), none},
        {"tar_of_a_folder", tar_start("season 2024/final.dem"), none},
        {"png", "\x89PNG\r\n\x1a\n"s, none},
        {"windows_program", "MZ\x90\0\x03\0\0\0"s, none},
        {"text_about_zips", "PK is who made zip\n", none},
    };
    return cases;
}

class signature : public ::testing::TestWithParam<signature_case> {};

TEST_P(signature, tells_the_kind_from_the_first_bytes_alone) {
    const signature_case& c = GetParam();
    EXPECT_EQ(kind_of(c.bytes), c.kind);
    // What follows the signature does not matter, and neither does a
    // signature anywhere but at the start.
    EXPECT_EQ(kind_of(c.bytes + "+showscores" + std::string(100, '\0')), c.kind);
    EXPECT_EQ(kind_of(" " + c.bytes), std::nullopt);
    if (c.shortest) {
        EXPECT_EQ(kind_of(c.bytes.substr(0, c.bytes.size() - 1)), std::nullopt)
            << "a byte fewer is still taken for an archive";
        // A file too short to be told apart cannot hold a marker.
        EXPECT_LT(c.bytes.size(), 11U);
    }
}

// Every start of the bytes, each in a heap block of exactly its size (a
// vector made from a range allocates no more), so that AddressSanitizer
// sees a look one byte past them: only all of a signature's bytes make an
// archive.
TEST_P(signature, looks_at_no_byte_past_the_ones_given) {
    const signature_case& c = GetParam();
    for (std::size_t length = 0; length <= c.bytes.size(); ++length) {
        SCOPED_TRACE("the first " + std::to_string(length) + " bytes");
        const std::vector<unsigned char> exact(
            c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const std::optional<archive_kind> kind = archive_kind_of(exact);
        if (length == c.bytes.size()) {
            EXPECT_EQ(kind, c.kind);
        } else if (c.shortest) {
            EXPECT_EQ(kind, std::nullopt);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(table, signature, ::testing::ValuesIn(signature_cases()), case_name{});

}  // namespace
}  // namespace quorvane::testing
