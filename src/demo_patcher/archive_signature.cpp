#include "demo_patcher/archive_signature.h"

#include <algorithm>
#include <cstdint>

namespace quorvane {
namespace {

using namespace std::string_view_literals;

using byte_span = std::span<const unsigned char>;

bool starts_with(byte_span bytes, std::string_view magic) {
    if (bytes.size() < magic.size()) {
        return false;
    }
    for (std::size_t i = 0; i < magic.size(); ++i) {
        if (bytes[i] != static_cast<unsigned char>(magic[i])) {
            return false;
        }
    }
    return true;
}

std::uint32_t little_endian_32(byte_span bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8U |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16U |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24U;
}

bool is_zip(byte_span bytes) {
    constexpr std::string_view local_header = "PK\x03\x04"sv;
    if (starts_with(bytes, local_header) || starts_with(bytes, "PK\x05\x06"sv)) {
        return true;
    }
    return (starts_with(bytes, "PK\x07\x08"sv) || starts_with(bytes, "PK00"sv)) &&
           starts_with(bytes.subspan(4), local_header);
}

bool is_gzip(byte_span bytes) {
    return starts_with(bytes, "\x1f\x8b\x08"sv) && bytes.size() >= 4 && (bytes[3] & 0xE0U) == 0;
}

// The first block's magic, 0x314159265359, reads "1AY&SY"; a stream with
// no data has the end of stream's, 0x177245385090, at once.
bool is_bzip2(byte_span bytes) {
    return starts_with(bytes, "BZh"sv) && bytes.size() >= 10 && bytes[3] >= '1' &&
           bytes[3] <= '9' &&
           (starts_with(bytes.subspan(4), "1AY&SY"sv) ||
            starts_with(bytes.subspan(4), "\x17\x72\x45\x38\x50\x90"sv));
}

constexpr std::string_view zstd_magic = "\x28\xb5\x2f\xfd"sv;
constexpr std::string_view lz4_magic = "\x04\x22\x4d\x18"sv;

bool is_zstd_frame(byte_span bytes) {
    return starts_with(bytes, zstd_magic) && bytes.size() >= 5 && (bytes[4] & 0x08U) == 0;
}

bool is_lz4_frame(byte_span bytes) {
    if (!starts_with(bytes, lz4_magic) || bytes.size() < 6) {
        return false;
    }
    const unsigned flags = bytes[4];
    const unsigned block = bytes[5];
    return (flags & 0xC2U) == 0x40 && (block & 0x8FU) == 0 && (block >> 4U) >= 4;
}

// A skippable frame's header: its magic (0x184d2a5?, little-endian) and
// the 4-byte size of what follows.
bool is_skippable_frame(byte_span bytes) {
    return bytes.size() >= 8 && (bytes[0] & 0xF0U) == 0x50 && bytes[1] == 0x2A &&
           bytes[2] == 0x4D && bytes[3] == 0x18;
}

// After the skippable frames at the start, as far as `bytes` reach: an lz4
// frame, or (anything else, or out of reach) zstd, whose parallel
// compressors are what put one first.
archive_kind after_skippable_frames(byte_span bytes) {
    std::size_t at = 0;
    while (at <= bytes.size() && is_skippable_frame(bytes.subspan(at))) {
        const std::uint64_t next = at + std::uint64_t{8} + little_endian_32(bytes, at + 4);
        if (next > bytes.size()) {
            return archive_kind::zstd;
        }
        at = static_cast<std::size_t>(next);
    }
    return is_lz4_frame(bytes.subspan(at)) ? archive_kind::lz4 : archive_kind::zstd;
}

std::uint16_t little_endian_16(byte_span bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8U);
}

std::uint64_t little_endian_64(byte_span bytes, std::size_t at) {
    return little_endian_32(bytes, at) | std::uint64_t{little_endian_32(bytes, at + 4)} << 32U;
}

// The sizes of a zip's end records and of the smallest central directory
// header.
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_record_size = 56;  // without its extensible data
constexpr std::uint64_t central_header_size = 46;

// What a zip's end records say, and where in the file the end records
// start (the zip64 record's start where there is one, else the record's).
struct zip_end {
    std::uint64_t this_disk;
    std::uint64_t directory_disk;
    std::uint64_t entries_here;
    std::uint64_t entries;
    std::uint64_t directory_size;
    std::uint64_t directory_offset;
    std::uint64_t end_records_at;
};

// The bytes of the file's end, and where in the file they start.
struct file_end {
    byte_span bytes;
    std::uint64_t starts_at;
};

// Whether the directory's last record ends right where the end records
// start, found within the bytes given: a central header, whose name, extra
// field and comment lengths give its end, or the directory's digital
// signature, whose size does.
bool last_record_ends_at(const file_end& tail, std::uint64_t end) {
    if (end < tail.starts_at) {
        return false;
    }
    const auto stop = static_cast<std::size_t>(end - tail.starts_at);
    for (std::size_t at = stop; at-- > 0;) {
        const byte_span r = tail.bytes.subspan(at, stop - at);
        if (starts_with(r, "PK\x01\x02"sv) && r.size() >= central_header_size &&
            central_header_size + little_endian_16(r, 28) + little_endian_16(r, 30) +
                    little_endian_16(r, 32) ==
                r.size()) {
            return true;
        }
        if (starts_with(r, "PK\x05\x05"sv) && r.size() >= 6 &&
            6U + little_endian_16(r, 4) == r.size()) {
            return true;
        }
    }
    return false;
}

// Whether the directory from `start` to `end` in `bytes` is `entries`
// central headers "PK\1\2", each one's name, extra field and comment
// lengths leading to the next and the last ending at `end`, or at the
// directory's digital signature "PK\5\5", whose size ends it there. Each
// step moves on by a header's 46 bytes at least, and the walk stops at the
// first header that does not fit.
bool headers_chain(byte_span bytes, std::size_t start, std::size_t end, std::uint64_t entries) {
    std::size_t at = start;
    std::uint64_t walked = 0;
    while (end - at >= central_header_size && starts_with(bytes.subspan(at), "PK\x01\x02"sv)) {
        const std::size_t next = at + central_header_size + little_endian_16(bytes, at + 28) +
                                 little_endian_16(bytes, at + 30) +
                                 little_endian_16(bytes, at + 32);
        ++walked;
        if (next > end) {
            return false;
        }
        at = next;
    }
    if (end - at >= 6 && starts_with(bytes.subspan(at), "PK\x05\x05"sv) &&
        6U + little_endian_16(bytes, at + 4) == end - at) {
        at = end;
    }
    return at == end && walked == entries;
}

// Whether the end records' fields agree with each other and with the file.
// A record whose comment stops short of the file's end is taken only where
// the whole directory, begun on this part, lies within the bytes given and
// its headers chain to the end records.
bool agrees(const zip_end& end, const file_end& tail, bool comment_to_the_end) {
    if (end.directory_disk > end.this_disk || end.entries_here > end.entries ||
        end.entries > end.directory_size / central_header_size ||
        (end.entries == 0 && end.directory_size != 0)) {
        return false;
    }
    if (end.directory_disk < end.this_disk) {
        // Begun on an earlier part: this one holds its rest, whole headers
        // from its first byte (no header is split between parts), and then
        // the end records.
        if (!comment_to_the_end || end.end_records_at > end.directory_size ||
            end.entries_here > end.end_records_at / central_header_size ||
            (end.entries_here == 0) != (end.end_records_at == 0)) {
            return false;
        }
        return end.entries_here == 0 ||
               ((tail.starts_at > 0 || starts_with(tail.bytes, "PK\x01\x02"sv)) &&
                last_record_ends_at(tail, end.end_records_at));
    }
    if (end.entries_here != end.entries || end.directory_size > end.end_records_at) {
        return false;
    }
    const std::uint64_t directory_at = end.end_records_at - end.directory_size;
    if (end.directory_offset > directory_at) {
        return false;  // the bytes before the zip would be fewer than none
    }
    if (end.directory_size == 0 || directory_at < tail.starts_at) {
        return comment_to_the_end;  // no header to look at, or not all of them given
    }
    return headers_chain(tail.bytes, static_cast<std::size_t>(directory_at - tail.starts_at),
                         static_cast<std::size_t>(end.end_records_at - tail.starts_at),
                         end.entries);
}

// The record at `at` in `tail.bytes`, read alone.
zip_end plain_end(const file_end& tail, std::size_t at) {
    const byte_span r = tail.bytes.subspan(at);
    return {little_endian_16(r, 4),  little_endian_16(r, 6),  little_endian_16(r, 8),
            little_endian_16(r, 10), little_endian_32(r, 12), little_endian_32(r, 16),
            tail.starts_at + at};
}

// Whether a field of the record is at its largest, which says that the
// zip64 record holds its value.
bool needs_zip64(const zip_end& end) {
    return end.this_disk == 0xFFFF || end.directory_disk == 0xFFFF || end.entries_here == 0xFFFF ||
           end.entries == 0xFFFF || end.directory_size == 0xFFFFFFFF ||
           end.directory_offset == 0xFFFFFFFF;
}

// Whether `field` of the record, whose largest value is `largest`, is that
// value (see the zip64 record) or the zip64 record's `wide` one.
bool defers_or_equals(std::uint64_t field, std::uint64_t largest, std::uint64_t wide) {
    return field == largest || field == wide;
}

// The zip64 end before the record at `at` in `tail.bytes`: its locator right
// before the record, and the zip64 record ending right before the locator,
// on the disk that the locator names, with which every field of the record
// agrees. Nothing where there is none within the bytes given.
std::optional<zip_end> zip64_end(const file_end& tail, std::size_t at) {
    if (at < zip64_locator_size + zip64_record_size) {
        return std::nullopt;
    }
    const std::size_t locator_at = at - zip64_locator_size;
    const byte_span locator = tail.bytes.subspan(locator_at);
    if (!starts_with(locator, "PK\x06\x07"sv)) {
        return std::nullopt;
    }
    // The zip64 record may carry extensible data after its fixed fields:
    // its own size field says where it ends.
    for (std::size_t record_at = locator_at - zip64_record_size;; --record_at) {
        const byte_span r = tail.bytes.subspan(record_at);
        if (starts_with(r, "PK\x06\x06"sv) &&
            little_endian_64(r, 4) == locator_at - record_at - 12) {
            const zip_end wide{little_endian_32(r, 16),   little_endian_32(r, 20),
                               little_endian_64(r, 24),   little_endian_64(r, 32),
                               little_endian_64(r, 40),   little_endian_64(r, 48),
                               tail.starts_at + record_at};
            const zip_end narrow = plain_end(tail, at);
            const std::uint64_t record_offset = little_endian_64(locator, 8);
            if (little_endian_32(locator, 4) == wide.this_disk &&
                record_offset <= wide.end_records_at &&
                defers_or_equals(narrow.this_disk, 0xFFFF, wide.this_disk) &&
                defers_or_equals(narrow.directory_disk, 0xFFFF, wide.directory_disk) &&
                defers_or_equals(narrow.entries_here, 0xFFFF, wide.entries_here) &&
                defers_or_equals(narrow.entries, 0xFFFF, wide.entries) &&
                defers_or_equals(narrow.directory_size, 0xFFFFFFFF, wide.directory_size) &&
                defers_or_equals(narrow.directory_offset, 0xFFFFFFFF, wide.directory_offset)) {
                return wide;
            }
        }
        if (record_at == 0) {
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<archive_kind> archive_kind_from_end(byte_span last_bytes, std::uint64_t file_size) {
    if (last_bytes.size() > file_size) {
        return std::nullopt;
    }
    const std::size_t looked_at = std::min(last_bytes.size(), zip_end_search_size);
    const file_end tail{last_bytes.last(looked_at), file_size - looked_at};
    if (tail.bytes.size() < end_record_size) {
        return std::nullopt;
    }
    // The last record whose comment fits before the file's end is judged;
    // where it is no zip's, so is the last one whose comment runs exactly
    // to the end, if that is another (a zip whose comment, or the bytes
    // after it, hold what looks like a record of its own). At most two
    // judgements, each looking at the bytes given once or twice, however
    // many records they hold.
    const auto is_a_zips = [&tail](std::size_t at, bool comment_to_the_end) {
        const std::optional<zip_end> wide = zip64_end(tail, at);
        const zip_end narrow = plain_end(tail, at);
        return (!needs_zip64(narrow) && agrees(narrow, tail, comment_to_the_end)) ||
               (wide && agrees(*wide, tail, comment_to_the_end));
    };
    std::optional<std::size_t> last_that_fits;
    std::optional<std::size_t> last_to_the_end;
    for (std::size_t at = tail.bytes.size() - end_record_size;; --at) {
        const byte_span r = tail.bytes.subspan(at);
        if (starts_with(r, "PK\x05\x06"sv)) {
            const std::size_t end = at + end_record_size + little_endian_16(r, 20);
            if (end <= tail.bytes.size() && !last_that_fits) {
                last_that_fits = at;
            }
            if (end == tail.bytes.size()) {
                last_to_the_end = at;
                break;
            }
        }
        if (at == 0) {
            break;
        }
    }
    if (last_that_fits && is_a_zips(*last_that_fits, last_that_fits == last_to_the_end)) {
        return archive_kind::zip;
    }
    if (last_to_the_end && last_to_the_end != last_that_fits && is_a_zips(*last_to_the_end, true)) {
        return archive_kind::zip;
    }
    return std::nullopt;
}

std::optional<archive_kind> archive_kind_of(byte_span first_bytes) {
    const byte_span bytes = first_bytes.first(std::min(first_bytes.size(), archive_header_size));
    if (is_zip(bytes)) {
        return archive_kind::zip;
    }
    if (starts_with(bytes, "Rar!\x1a\x07\x00"sv) || starts_with(bytes, "Rar!\x1a\x07\x01\x00"sv)) {
        return archive_kind::rar;
    }
    if (starts_with(bytes, "7z\xbc\xaf\x27\x1c"sv)) {
        return archive_kind::seven_zip;
    }
    if (starts_with(bytes, "MSCF\0\0\0\0"sv)) {
        return archive_kind::cabinet;
    }
    if (is_gzip(bytes)) {
        return archive_kind::gzip;
    }
    if (is_bzip2(bytes)) {
        return archive_kind::bzip2;
    }
    if (starts_with(bytes, "\xfd\x37\x7a\x58\x5a\x00"sv)) {
        return archive_kind::xz;
    }
    if (is_zstd_frame(bytes)) {
        return archive_kind::zstd;
    }
    if (is_lz4_frame(bytes) || starts_with(bytes, "\x02\x21\x4c\x18"sv)) {
        return archive_kind::lz4;
    }
    if (is_skippable_frame(bytes)) {
        return after_skippable_frames(bytes);
    }
    return std::nullopt;
}

std::string archive_refusal(archive_kind kind) {
    std::string_view what;
    switch (kind) {
        case archive_kind::zip:
            what = "a zip archive";
            break;
        case archive_kind::rar:
            what = "a RAR archive";
            break;
        case archive_kind::seven_zip:
            what = "a 7z archive";
            break;
        case archive_kind::cabinet:
            what = "a cabinet (.cab) archive";
            break;
        case archive_kind::gzip:
            what = "a gzip-compressed file";
            break;
        case archive_kind::bzip2:
            what = "a bzip2-compressed file";
            break;
        case archive_kind::xz:
            what = "an xz-compressed file";
            break;
        case archive_kind::zstd:
            what = "a zstd-compressed file";
            break;
        case archive_kind::lz4:
            what = "an lz4-compressed file";
            break;
    }
    std::string reason(what);
    reason += kind < archive_kind::gzip ? ", not a demo: take the .dem file out of it first"
                                        : ", not a demo: decompress it first";
    return reason;
}

}  // namespace quorvane
