// Archives and compressed files, told by their first bytes (a zip also by its
// end, below), so that a download dropped on the tool as it came (a .zip of
// a match, a .dem.gz) is refused before anything in it is written.
// Patching one would damage it: zip, 7z and rar keep a CRC-32 of each
// member, so a demo stored uncompressed in one comes out with a bad
// checksum, and a compressed stream can hold stretches stored as they were
// (deflate's stored blocks, LZMA2's uncompressed chunks, zstd's raw blocks,
// lz4's uncompressed blocks) whose change breaks its check or silently
// changes what it unpacks to. A tar is not refused: it checks only its own
// headers, so the demos inside it are patched and it stays valid.
//
// A demo starts with "HLDEMO\0" (GoldSrc) or "HL2DEMO\0" (Source), and no
// signature below starts with 'H'. Each is a format's documented magic
// number, made stricter where it is short, so that no other kind of file
// is refused; a file that matches none is patched as before, whatever its
// name. No check needs more than 10 bytes, fewer than a marker's 11: a file
// too short to be told apart cannot hold a marker, and is left as it is.
//
//   zip      "PK\3\4", the local header of the first member (PKWARE's
//            APPNOTE.TXT, 4.3.7); "PK\5\6", the end of the central directory,
//            which is where an archive with no member starts (4.3.16); and
//            "PK\7\8" or "PK00", the marks at the start of a split archive's
//            first segment and of one that was to be split but fitted in one
//            (8.5.3, 8.5.4), taken only when the local header "PK\3\4"
//            follows them, as it must.
//   rar      "Rar!\x1a\x07\0" (RAR 1.5 to 4.x) and "Rar!\x1a\x07\x01\0"
//            (RAR 5), the whole marker block of each (RARLAB's technical
//            notes).
//   7z       "7z\xbc\xaf\x27\x1c", the six signature bytes of the start header
//            (7zFormat.txt).
//   cabinet  "MSCF" and the four reserved bytes after it, which must be zero
//            (CFHEADER, Microsoft's cabinet format).
//   gzip     0x1f 0x8b, the compression method 8 (deflate, the only one
//            defined), and flags whose reserved bits 5 to 7 are zero, as
//            RFC 1952 requires: a two-byte magic alone could start other
//            binary data.
//   bzip2    "BZh", a block size '1' to '9', and the 48-bit magic of either
//            the first block (0x314159265359, "1AY&SY") or the end of the
//            stream (0x177245385090, a stream with no data): ten bytes.
//   xz       0xfd "7zXZ" 0x00, the header magic (The .xz File Format, 2.1.1.1).
//   zstd     0xfd2fb528, little-endian, then a frame header descriptor whose
//            reserved bit 3 is zero (RFC 8878, 3.1.1); or a skippable frame,
//            0x184d2a50 to 0x184d2a5f and its 4-byte size (3.1.2), as parallel
//            compressors write first. Skippable frames are followed, as far
//            as the bytes given reach, and the file is lz4 if an lz4 frame
//            comes next (the lz4 frame format has the same skippable frames),
//            zstd otherwise.
//   lz4      0x184d2204, little-endian, then a frame descriptor of version
//            01 with its reserved bits zero (FLG bit 1; BD bits 7 and 0 to
//            3) and a block size code of 4 to 7 (the lz4 frame format); or
//            the legacy frame's 0x184c2102, as `lz4 -l` and Linux kernel
//            images write it.
//
// A zip is also told from its end, since it need not start with one of its
// own records: a self-extracting program is a stub (an .exe) with the zip
// after it, any bytes may stand before a zip, and the last part of a split
// zip starts in the middle of a member or of the central directory. Bytes
// may stand after it too: a signature appended to a signed self-extracting
// program, or padding. Its end-of-central-directory record (4.3.16) is
// looked for in the file's last zip_end_search_size bytes: the last
// "PK\5\6" there whose 22 bytes and comment fit before the file's end is
// judged, and where it is no zip's, the last whose comment runs exactly to
// the file's end, if that is another (no other), each taken only where
// every field agrees
// with the others and with the file's size, so that no demo is taken for
// one (the record's signature alone may turn up in any stretch of recorded
// bytes):
//   - the disk where the central directory starts is not after this one;
//     on one disk, both are 0;
//   - the entries on this disk are not more than all of them, and all of
//     them where the directory starts on this disk; no entry means no
//     directory, and each entry takes at least a header's 46 bytes;
//   - where the directory starts on this disk, it ends where the end
//     records start and its offset lies before its start (the bytes in
//     between are whatever stands before the zip, a stub or nothing); where
//     the bytes given hold all of it, its headers chain exactly: a central
//     header "PK\1\2" stands at its start, each header's name, extra field
//     and comment lengths lead to the next, and the last ends exactly where
//     the end records start (or the directory's digital signature "PK\5\5"
//     that follows it does, by its size), as many headers as the record
//     says;
//   - where it started on an earlier part, all that this part holds before
//     the end records is the rest of it, so no more than its size, in whole
//     headers (no header is split between parts), one at the file's first
//     byte where the bytes given reach it, and the last one (or the
//     digital signature) ending exactly where the end records start: a
//     last part whose last header and the record's comment are longer than
//     the bytes given together is not told;
//   - where the comment runs exactly to the file's last byte, that is all;
//     where it stops short of it (bytes after the zip), the record is taken
//     only where the directory starts on this disk, holds a header, and
//     lies wholly within the bytes given, its headers chaining as above.
//     A zip whose directory lies before the last zip_end_search_size bytes
//     and that has bytes after its record is not told.
// Judging two records at most keeps the check linear: the walk along the
// directory moves by 46 bytes at least, and stops at the first header that
// does not fit. A zip whose comment holds a record of its own that fits is
// told by its own record, whose comment runs to the end; one with bytes
// after it that hold such a record is not told.
// A zip64 end (4.3.14, 4.3.15): the zip64 end-of-central-directory locator
// "PK\6\7" right before the record, and the zip64 record "PK\6\6" that
// ends right before the locator, with the disk that the locator names;
// its 64-bit fields replace the record's, each of which is 0xFFFF or
// 0xFFFFFFFF or the same value, and the directory ends where the zip64
// record starts. Where the record's comment is so long that the locator
// lies before the bytes given, the record is judged alone, and one that
// needs its zip64 fields is no zip.
// What cannot be told from either end: the middle parts of a split zip
// (neither its first bytes nor its end record), a zip with bytes after it
// whose directory starts before the last zip_end_search_size bytes, and
// an archive inside a tar (the tar's own end, blocks of zeros, follows it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

// The archives, which hold files, then the compressed files, which hold one.
enum class archive_kind { zip, rar, seven_zip, cabinet, gzip, bzip2, xz, zstd, lz4 };

// The first bytes of a file that archive_kind_of() needs, at most: every
// fixed check fits in 10, and the rest lets it follow the skippable frames
// that a zstd file may start with.
inline constexpr std::size_t archive_header_size = 64;

// What kind of archive or compressed file `first_bytes`, the start of a file
// (all of it if it is shorter), begin, or nothing where they begin none of
// them. Looks at no more than archive_header_size bytes.
[[nodiscard]] std::optional<archive_kind> archive_kind_of(
    std::span<const unsigned char> first_bytes);

// The last bytes of a file that archive_kind_from_end() needs, at most: an
// end-of-central-directory record (22 bytes) and the longest comment.
inline constexpr std::size_t zip_end_search_size = 22 + 0xFFFF;

// What kind of archive `last_bytes`, the end of a file of `file_size` bytes
// (its last min(file_size, zip_end_search_size) bytes), end as: a zip, or
// nothing. Bytes given beyond the file's size are no end of it: nothing.
[[nodiscard]] std::optional<archive_kind> archive_kind_from_end(
    std::span<const unsigned char> last_bytes, std::uint64_t file_size);

// Why such a file is refused, in a player's words: what it is and what to do
// about it, e.g. "a zip archive, not a demo: take the .dem file out of it
// first" or "a gzip-compressed file, not a demo: decompress it first".
[[nodiscard]] std::string archive_refusal(archive_kind kind);

}  // namespace quorvane
