#include "archive_signature.h"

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

}  // namespace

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
