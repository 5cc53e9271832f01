// What archive_kind_of() makes of a file's first bytes: every signature it
// knows, with the bytes of each that it needs and no fewer; near misses of
// each, which are no archive; and the starts of real demos and other files.
// What archive_kind_from_end() makes of a file's last bytes: zips after a
// stub, split zips' last parts and zip64 ends, each field made to disagree
// in turn, and recorded bytes with the end record's signature in them.
#include "demo_patcher/archive_signature.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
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

// The size of a central directory header with no name, extra field or
// comment.
constexpr std::uint64_t header_size = 46;

// A zip's end, field by field: the central directory (`headers` headers of
// 46 bytes, each "PK\1\2" and zeros, or as many bytes as `directory_bytes`
// says where that is set), then the end records, then the comment.
struct zip_fields {
    std::uint64_t this_disk = 0;
    std::uint64_t directory_disk = 0;
    std::uint64_t entries_here = 1;
    std::uint64_t entries = 1;
    std::uint64_t directory_size = 46;
    std::uint64_t directory_offset = 0;  // from the zip's start
    std::uint64_t comment_length = 0;    // as the record says
    std::size_t comment_bytes = 0;       // as it is
};

void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i) & 0xFFU);
    }
}

std::string end_record(const zip_fields& f) {
    std::string r = "PK\x05\x06"s;
    put_le(r, f.this_disk, 2);
    put_le(r, f.directory_disk, 2);
    put_le(r, f.entries_here, 2);
    put_le(r, f.entries, 2);
    put_le(r, f.directory_size, 4);
    put_le(r, f.directory_offset, 4);
    put_le(r, f.comment_length, 2);
    return r;
}

// The zip64 record (with `extensible` bytes of extensible data) and its
// locator, `wide` giving their fields, the zip64 record found at
// `record_offset`, on disk `locator_disk`.
std::string zip64_records(const zip_fields& wide, std::uint64_t record_offset,
                          std::uint64_t locator_disk, std::size_t extensible = 0) {
    std::string r = "PK\x06\x06"s;
    put_le(r, 44 + extensible, 8);
    put_le(r, 45, 2);
    put_le(r, 45, 2);
    put_le(r, wide.this_disk, 4);
    put_le(r, wide.directory_disk, 4);
    put_le(r, wide.entries_here, 8);
    put_le(r, wide.entries, 8);
    put_le(r, wide.directory_size, 8);
    put_le(r, wide.directory_offset, 8);
    r += std::string(extensible, 'e');
    r += "PK\x06\x07"s;
    put_le(r, locator_disk, 4);
    put_le(r, record_offset, 8);
    put_le(r, wide.this_disk + 1, 4);
    return r;
}

// Headers of 46 bytes, the last one with a name that fills up `size`.
std::string central_directory(std::uint64_t size) {
    const std::string header = "PK\x01\x02"s + std::string(42, '\0');
    std::string d;
    if (size == 0) {
        return d;
    }
    while (d.size() + 2 * header.size() <= size) {
        d += header;
    }
    const std::size_t name = static_cast<std::size_t>(size) - d.size() - header.size();
    d += header + std::string(name, 'n');
    d[d.size() - name - 46 + 28] = static_cast<char>(name & 0xFFU);
    d[d.size() - name - 46 + 29] = static_cast<char>(name >> 8U);
    return d;
}

// `directory` with the name of its header at `header_at`, its last, made
// one byte longer than the bytes after it.
std::string last_header_one_byte_longer(std::string directory, std::size_t header_at) {
    directory[header_at + 28] = static_cast<char>((directory.size() - header_at - 46 + 1) & 0xFFU);
    return directory;
}

// A file's end: its last bytes, up to zip_end_search_size, and its size.
struct file_end {
    std::string bytes;
    std::uint64_t size;
};

// `before` bytes of something else (a stub, members, or a part's start),
// then the directory and the end records, the comment filling up the rest;
// the file counts `missing` more bytes before those given.
file_end zip_end(const std::string& before, const std::string& directory,
                 const std::string& end_records, std::size_t comment_bytes,
                 std::uint64_t missing = 0) {
    std::string bytes = before + directory + end_records + std::string(comment_bytes, 'c');
    const std::uint64_t size = missing + bytes.size();
    if (bytes.size() > zip_end_search_size) {
        bytes.erase(0, bytes.size() - zip_end_search_size);
    }
    return {bytes, size};
}

// A zip on one disk after `stub` bytes, its offsets from its own start,
// as `f` says but for the directory, which holds f.entries headers.
file_end zip_after(std::size_t stub, zip_fields f) {
    const std::size_t members = 300;
    if (f.directory_offset == 0) {
        f.directory_offset = members;
    }
    return zip_end(std::string(stub, 's') + std::string(members, 'm'),
                   central_directory(header_size * f.entries), end_record(f), f.comment_bytes);
}

// The zip's end with `comment` as its record's comment, which runs to the
// file's end.
file_end with_comment(file_end end, const std::string& comment) {
    end.bytes += comment;
    end.size += comment.size();
    return end;
}

struct end_case {
    const char* name;
    file_end end;
    std::optional<archive_kind> kind;
    // Whether a zip stays one with bytes after it: its directory lies wholly
    // within the bytes given, begun on this part.
    bool told_with_bytes_after = false;
    friend void PrintTo(const end_case& c, std::ostream* out) { *out << c.name; }
};

// `end` with `after` after it, the bytes given cut to zip_end_search_size.
file_end followed_by(file_end end, const std::string& after) {
    end.bytes += after;
    end.size += after.size();
    if (end.bytes.size() > zip_end_search_size) {
        end.bytes.erase(0, end.bytes.size() - zip_end_search_size);
    }
    return end;
}

std::string pseudo_random_bytes(std::size_t length, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(length, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(random());
    }
    return bytes;
}

constexpr bool told_with_bytes_after = true;

// `f` with one change.
template <class Change>
zip_fields with(zip_fields f, Change change) {
    change(f);
    return f;
}

const std::vector<end_case>& end_cases() {
    static const std::vector<end_case> cases = [] {
        const zip_fields one{};
        const zip_fields three{.entries_here = 3, .entries = 3, .directory_size = 3 * header_size};
        // The last part of a split zip whose directory is in it: disk 3,
        // the directory at offset 500 of this part.
        const zip_fields last_part{.this_disk = 3,
                                   .directory_disk = 3,
                                   .entries_here = 2,
                                   .entries = 2,
                                   .directory_size = 92,
                                   .directory_offset = 500};
        const auto split_last = [](const zip_fields& f) {
            return zip_end(std::string(500, 'm'), central_directory(92), end_record(f), 0);
        };
        // The last part of one whose directory began on part 2 of 5: this
        // part holds 431 of its 1501 headers, from its first byte.
        const zip_fields spanned{.this_disk = 5,
                                 .directory_disk = 2,
                                 .entries_here = 431,
                                 .entries = 1501,
                                 .directory_size = 1501 * header_size,
                                 .directory_offset = 9000};
        const auto spanned_last = [](const zip_fields& f, const std::string& rest) {
            return zip_end("", rest, end_record(f), 0);
        };
        const std::string spanned_rest = central_directory(431 * header_size);
        // A zip64 end: every field of the record at its largest, the zip64
        // record's after a stub of 1000 bytes, offsets from the zip's start.
        const zip_fields wide{.entries_here = 70000,
                              .entries = 70000,
                              .directory_size = 70000 * header_size,
                              .directory_offset = std::uint64_t{5} << 32U};
        const zip_fields largest{.this_disk = 0xFFFF,
                                 .directory_disk = 0xFFFF,
                                 .entries_here = 0xFFFF,
                                 .entries = 0xFFFF,
                                 .directory_size = 0xFFFFFFFF,
                                 .directory_offset = 0xFFFFFFFF};
        const std::uint64_t zip64_at = 1000 + wide.directory_offset + wide.directory_size;
        const auto zip64 = [zip64_at](const zip_fields& w, const zip_fields& narrow,
                                      std::uint64_t locator_disk = 0, std::size_t extensible = 0) {
            return zip_end(
                "", central_directory(1000),
                zip64_records(w, zip64_at - 1000, locator_disk, extensible) + end_record(narrow), 0,
                zip64_at - 1000);
        };
        const auto zip = archive_kind::zip;
        return std::vector<end_case>{
            // Zips as they come.
            {"empty",
             zip_end("", "",
                     end_record(with(
                         one, [](auto& f) { f.entries_here = f.entries = f.directory_size = 0; })),
                     0),
             zip},
            {"empty_after_a_stub",
             zip_end(std::string(300, 's'), "",
                     end_record(with(one,
                                     [](auto& f) {
                                         f.entries_here = f.entries = 0;
                                         f.directory_size = 0;
                                     })),
                     0),
             zip},
            {"at_the_start_of_the_file", zip_after(0, three), zip, told_with_bytes_after},
            {"after_a_stub", zip_after(4096, three), zip, told_with_bytes_after},
            {"after_a_stub_its_offsets_from_the_files_start",
             zip_after(4096, with(three, [](auto& f) { f.directory_offset = 4096 + 300; })), zip,
             told_with_bytes_after},
            {"with_a_comment",
             zip_after(100, with(one, [](auto& f) { f.comment_length = f.comment_bytes = 40; })),
             zip, told_with_bytes_after},
            {"with_the_longest_comment",
             zip_after(100,
                       with(one, [](auto& f) { f.comment_length = f.comment_bytes = 0xFFFF; })),
             zip},
            {"directory_before_the_bytes_given",
             zip_end("", central_directory(70000),
                     end_record(with(one,
                                     [](auto& f) {
                                         f.entries_here = f.entries = 1000;
                                         f.directory_size = 70000;
                                         f.directory_offset = 123456;
                                     })),
                     0, 7u << 20U),
             zip},
            {"last_part_of_a_split_zip", split_last(last_part), zip, told_with_bytes_after},
            {"last_part_of_a_split_zip_its_directory_begun_before",
             spanned_last(spanned, spanned_rest), zip},
            {"last_part_holding_only_the_end_of_a_directory_begun_before",
             spanned_last(with(spanned, [](auto& f) { f.entries_here = 0; }), ""), zip},
            {"directory_ending_in_a_digital_signature",
             zip_end(std::string(300, 'm'), central_directory(92) + "PK\x05\x05\x04\0sign"s,
                     end_record(with(one,
                                     [](auto& f) {
                                         f.entries_here = f.entries = 2;
                                         f.directory_size = 102;
                                         f.directory_offset = 300;
                                     })),
                     0),
             zip, told_with_bytes_after},
            {"zip64_after_a_stub", zip64(wide, largest), zip},
            {"zip64_its_record_fields_as_they_fit",
             zip64(wide, with(largest, [](auto& f) { f.this_disk = f.directory_disk = 0; })), zip},
            {"zip64_record_with_extensible_data", zip64(wide, largest, 0, 100), zip},
            {"zip64_with_small_fields",
             zip64(with(wide, [](auto& f) { f.directory_offset = 700; }),
                   with(wide,
                        [](auto& f) {
                            f.entries_here = f.entries = 0xFFFF;
                            f.directory_size = 0xFFFFFFFF;
                            f.directory_offset = 700;
                        })),
             zip},

            // Bytes after the record: padding, a signature appended to a
            // signed program, or a comment that stops short of the end.
            {"followed_by_zeros", followed_by(zip_after(4096, three), std::string(1024, '\0')), zip,
             told_with_bytes_after},
            {"followed_by_pseudo_random_bytes",
             followed_by(zip_after(4096, three), pseudo_random_bytes(8192, 7)), zip,
             told_with_bytes_after},
            // A comment that holds what looks like a record of its own,
            // whose comment fits: that one is no zip's, and the record whose
            // comment runs to the end is judged too.
            {"comment_holding_a_record_of_its_own",
             with_comment(zip_after(3000, with(one, [](auto& f) { f.comment_length = 31; })),
                          "PK\x05\x06"s + std::string(16, '\0') + "\x01\x00"s + "Z padding"),
             zip},
            {"comment_short_of_the_end",
             zip_after(100, with(one,
                                 [](auto& f) {
                                     f.comment_length = 39;
                                     f.comment_bytes = 40;
                                 })),
             zip, told_with_bytes_after},
            {"last_part_of_a_split_zip_followed_by_bytes",
             followed_by(split_last(last_part), std::string(100, 'a')), zip, told_with_bytes_after},
            {"zip64_its_directory_given_followed_by_bytes",
             followed_by(zip_end("", central_directory(92),
                                 zip64_records(with(wide,
                                                    [](auto& f) {
                                                        f.entries_here = f.entries = 2;
                                                        f.directory_size = 92;
                                                        f.directory_offset = 0;
                                                    }),
                                               92, 0) +
                                     end_record(largest),
                                 0),
                         std::string(100, 'a')),
             zip, told_with_bytes_after},

            // Bytes after the record, and a near miss of the strict checks
            // that this asks for: patched.
            {"followed_by_bytes_directory_not_where_the_record_says",
             followed_by(
                 zip_after(4096,
                           with(three, [](auto& f) { f.directory_size = 3 * header_size + 1; })),
                 std::string(100, 'a')),
             none},
            {"followed_by_bytes_last_header_running_past_the_record",
             followed_by(zip_end(std::string(300, 'm'),
                                 last_header_one_byte_longer(central_directory(92), 46),
                                 end_record(with(one,
                                                 [](auto& f) {
                                                     f.entries_here = f.entries = 2;
                                                     f.directory_size = 92;
                                                     f.directory_offset = 300;
                                                 })),
                                 0),
                         std::string(100, 'a')),
             none},
            {"followed_by_bytes_last_header_short_of_the_record",
             followed_by(zip_end(std::string(300, 'm'), central_directory(92) + "x",
                                 end_record(with(one,
                                                 [](auto& f) {
                                                     f.entries_here = f.entries = 2;
                                                     f.directory_size = 93;
                                                     f.directory_offset = 300;
                                                 })),
                                 0),
                         std::string(100, 'a')),
             none},
            {"followed_by_bytes_fewer_entries_than_headers",
             followed_by(zip_end(std::string(300, 'm'), central_directory(3 * header_size),
                                 end_record(with(three,
                                                 [](auto& f) {
                                                     f.entries_here = f.entries = 2;
                                                     f.directory_offset = 300;
                                                 })),
                                 0),
                         std::string(100, 'a')),
             none},
            {"followed_by_bytes_directory_before_the_bytes_given",
             followed_by(zip_end("", central_directory(70000),
                                 end_record(with(one,
                                                 [](auto& f) {
                                                     f.entries_here = f.entries = 1000;
                                                     f.directory_size = 70000;
                                                     f.directory_offset = 123456;
                                                 })),
                                 0, 7u << 20U),
                         std::string(100, 'a')),
             none},
            {"followed_by_bytes_directory_partly_before_the_bytes_given",
             followed_by(zip_after(0, with(one,
                                           [](auto& f) {
                                               f.comment_length = f.comment_bytes = 0xFFFF - 40;
                                           })),
                         std::string(40, 'a')),
             none},
            {"followed_by_bytes_comment_past_the_files_end",
             followed_by(zip_after(100, with(one,
                                             [](auto& f) {
                                                 f.comment_length = 141;
                                                 f.comment_bytes = 40;
                                             })),
                         std::string(100, 'a')),
             none},
            {"empty_followed_by_bytes",
             followed_by(zip_end(std::string(300, 's'), "",
                                 end_record(with(one,
                                                 [](auto& f) {
                                                     f.entries_here = f.entries = 0;
                                                     f.directory_size = 0;
                                                 })),
                                 0),
                         std::string(100, 'a')),
             none},
            {"last_part_its_directory_begun_before_followed_by_bytes",
             followed_by(spanned_last(spanned, spanned_rest), std::string(100, 'a')), none},
            // Only the last record that fits is judged.
            {"followed_by_bytes_holding_a_record_of_their_own",
             followed_by(zip_after(4096, three), "aaaa" +
                                                     end_record(with(one,
                                                                     [](auto& f) {
                                                                         f.entries_here =
                                                                             f.entries = 0;
                                                                         f.directory_size = 0;
                                                                     })) +
                                                     "aaaa"),
             none},

            // One field made to disagree.
            {"comment_past_the_end",
             zip_after(100, with(one,
                                 [](auto& f) {
                                     f.comment_length = 41;
                                     f.comment_bytes = 40;
                                 })),
             none},
            {"record_cut_short", {end_record(one).substr(0, 21), 21}, none},
            {"directory_offset_past_the_record",
             zip_after(0, with(three, [](auto& f) { f.directory_offset = 301; })), none},
            {"directory_larger_than_the_bytes_before_the_record",
             zip_end("", central_directory(46),
                     end_record(with(one,
                                     [](auto& f) {
                                         f.directory_size = 92;
                                         f.directory_offset = 0;
                                     })),
                     0),
             none},
            {"no_header_where_the_directory_starts",
             zip_end(std::string(300, 'm'), std::string(46, 'h'),
                     end_record(with(one, [](auto& f) { f.directory_offset = 300; })), 0),
             none},
            {"last_header_running_past_the_end_records",
             zip_end(std::string(300, 'm'), last_header_one_byte_longer(central_directory(92), 46),
                     end_record(with(one,
                                     [](auto& f) {
                                         f.entries_here = f.entries = 2;
                                         f.directory_size = 92;
                                         f.directory_offset = 300;
                                     })),
                     0),
             none},
            {"last_header_short_of_the_end_records",
             zip_end(std::string(300, 'm'), central_directory(92) + "x",
                     end_record(with(one,
                                     [](auto& f) {
                                         f.entries_here = f.entries = 2;
                                         f.directory_size = 93;
                                         f.directory_offset = 300;
                                     })),
                     0),
             none},
            {"directory_shorter_than_its_headers",
             zip_after(100, with(three, [](auto& f) { f.directory_size = 3 * header_size - 1; })),
             none},
            {"entries_without_a_directory",
             zip_after(100, with(one, [](auto& f) { f.directory_size = 0; })), none},
            {"directory_without_entries",
             zip_end("", central_directory(46),
                     end_record(with(one, [](auto& f) { f.entries_here = f.entries = 0; })), 0),
             none},
            {"more_entries_here_than_in_all",
             zip_after(100, with(three, [](auto& f) { f.entries_here = 4; })), none},
            {"fewer_entries_here_than_in_a_directory_all_here",
             zip_after(100, with(three, [](auto& f) { f.entries_here = 2; })), none},
            {"directory_on_a_later_disk",
             zip_after(100, with(three, [](auto& f) { f.directory_disk = 1; })), none},
            {"split_part_its_directory_on_a_later_part",
             split_last(with(last_part, [](auto& f) { f.directory_disk = 4; })), none},
            {"split_part_holding_more_than_the_directory_begun_before",
             spanned_last(with(spanned, [](auto& f) { f.directory_size = 431 * header_size - 1; }),
                          spanned_rest),
             none},
            {"split_part_not_starting_with_a_header",
             spanned_last(spanned, "x" + spanned_rest.substr(1)), none},
            {"split_part_with_more_headers_than_bytes",
             spanned_last(with(spanned, [](auto& f) { f.entries_here = 432; }), spanned_rest),
             none},
            {"split_part_with_bytes_but_no_headers",
             spanned_last(with(spanned, [](auto& f) { f.entries_here = 0; }), spanned_rest), none},
            {"zip64_fields_without_the_zip64_records",
             zip_end("", central_directory(1000), end_record(largest), 0, 1u << 20U), none},
            {"zip64_locator_naming_another_disk", zip64(wide, largest, 1), none},
            {"zip64_record_disagreeing_with_a_field_that_fits",
             zip64(wide, with(largest, [](auto& f) { f.entries = 7; })), none},
            {"zip64_record_its_size_short_of_the_locator",
             {zip64(wide, largest).bytes.substr(0, 1056) + "x" +
                  zip64(wide, largest).bytes.substr(1056),
              zip64(wide, largest).size + 1},
             none},
            {"zip64_record_past_its_locators_offset",
             zip_end("", central_directory(1000),
                     zip64_records(wide, zip64_at + 1, 0) + end_record(largest), 0,
                     zip64_at - 1000),
             none},
            {"signature_one_byte_off", {"PK\x05\x07"s + end_record(one).substr(4), 22}, none},
        };
    }();
    return cases;
}

class zip_end_record : public ::testing::TestWithParam<end_case> {};

std::optional<archive_kind> kind_from_end(const file_end& end) {
    return archive_kind_from_end(
        {reinterpret_cast<const unsigned char*>(end.bytes.data()), end.bytes.size()}, end.size);
}

TEST_P(zip_end_record, tells_a_zip_from_the_last_bytes_and_the_size) {
    const end_case& c = GetParam();
    EXPECT_EQ(kind_from_end(c.end), c.kind);
    // Only the last zip_end_search_size bytes count, and a byte after the
    // record's end makes it none unless the whole directory is given.
    file_end longer = c.end;
    longer.bytes.insert(0, "PK\x05\x06"s + std::string(100, '\0'));
    longer.size += 104;
    if (c.end.bytes.size() + 104 > zip_end_search_size) {
        EXPECT_EQ(kind_from_end(longer), c.kind);
    }
    if (c.kind) {
        file_end one_more = c.end;
        one_more.bytes += '\0';
        one_more.size += 1;
        EXPECT_EQ(kind_from_end(one_more), c.told_with_bytes_after ? c.kind : std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(table, zip_end_record, ::testing::ValuesIn(end_cases()), case_name{});

// Recorded bytes may hold the end record's signature: at any place,
// followed by anything, it is no zip, even where the comment length after
// it reaches the file's end. Pseudo-random tails, of files of their own
// size and of larger ones.
TEST(zip_end_record, signatures_in_recorded_bytes_are_no_zip) {
    std::mt19937_64 random(2026);
    for (int round = 0; round < 64; ++round) {
        std::string bytes(zip_end_search_size, '\0');
        for (char& b : bytes) {
            b = static_cast<char>(random());
        }
        for (int i = 0; i < 8; ++i) {
            const std::size_t at = random() % (bytes.size() - 4);
            bytes.replace(at, 4, "PK\x05\x06"s);
        }
        // Also one whose comment length would reach the end, and a zero
        // disk and entry count around it.
        const std::size_t at = bytes.size() - 22 - random() % 1000;
        bytes.replace(at, 4, "PK\x05\x06"s);
        const auto comment = static_cast<std::uint16_t>(bytes.size() - at - 22);
        bytes[at + 20] = static_cast<char>(comment & 0xFFU);
        bytes[at + 21] = static_cast<char>(comment >> 8U);
        const std::uint64_t size = bytes.size() + random() % (std::uint64_t{1} << 33U);
        EXPECT_EQ(kind_from_end({bytes, size}), std::nullopt) << "round " << round;
        EXPECT_EQ(kind_from_end({bytes, bytes.size()}), std::nullopt) << "round " << round;
        // A record followed by bytes, its comment within them, that says
        // one header, with "PK\1\2" where the record puts it.
        std::string followed = bytes;
        const std::size_t record_at = followed.size() - 22 - 1 - random() % 30000;
        std::string record = end_record({.directory_offset = random() % 1000});
        record[20] = static_cast<char>(random() % (followed.size() - record_at - 22 + 1) & 0xFFU);
        followed.replace(record_at, 22, record);
        followed.replace(record_at - header_size, 4, "PK\x01\x02"s);
        EXPECT_EQ(kind_from_end({followed, size}), std::nullopt) << "round " << round;
        EXPECT_EQ(kind_from_end({followed, followed.size()}), std::nullopt) << "round " << round;
    }
}

// A tail crafted to hold as many records as it can, each with its comment
// running to the file's end and fields that agree, each after a header
// "PK\1\2" where the record puts the directory, whose lengths do not end
// at the record: the last record is the one judged, and it says no zip;
// with its header's lengths right, a zip. (Judging each record in turn once
// took a walk over the whole tail for each.)
TEST(zip_end_record, a_tail_packed_with_records_is_judged_by_its_last) {
    const std::string header = "PK\x01\x02"s + std::string(24, '\0') + "\x01"s +
                               std::string(17, '\0');  // a name of one byte
    std::string bytes;
    while (bytes.size() + header.size() + 22 <= zip_end_search_size) {
        bytes += header;
        bytes += end_record({.directory_offset = 0});
    }
    const std::size_t tail_start = zip_end_search_size - bytes.size();
    bytes.insert(0, std::string(tail_start, 'd'));
    // Each record's comment runs to the end.
    for (std::size_t at = tail_start + header.size(); at < bytes.size(); at += header.size() + 22) {
        const std::size_t comment = bytes.size() - at - 22;
        bytes[at + 20] = static_cast<char>(comment & 0xFFU);
        bytes[at + 21] = static_cast<char>(comment >> 8U);
    }
    const std::uint64_t size = std::uint64_t{265} * 1024;
    EXPECT_EQ(kind_from_end({bytes, size}), std::nullopt);
    bytes[bytes.size() - 22 - header.size() + 28] = '\0';
    EXPECT_EQ(kind_from_end({bytes, size}), archive_kind::zip);
}

}  // namespace
}  // namespace quorvane::testing
