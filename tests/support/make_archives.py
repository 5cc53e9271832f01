#!/usr/bin/env python3
"""Makes the archives and compressed files that the end-to-end tests drop on
the tool, at build time, so that the Windows build's tests (run under Wine,
where no Python runs) read the same files by path.

    make_archives.py OUT_DIR [REAL_DEMO]

Each is made of a demo: `demo.dem`, written here (a GoldSrc header,
pseudo-random bytes and both markers, several times), and REAL_DEMO, a real
recording, where given (its archives are named after it). The zip, 7z, rar,
cabinet, zstd and lz4 ones store the demo as it is, so that its markers
stand in the archive's bytes, as they do in a demo stored uncompressed in a
download; the gzip, bzip2 and xz ones are the standard library's. The 7z,
rar, cabinet, zstd and lz4 files are built here from their formats'
documented layouts (no program for them is needed), each complete and with
its checksums, so that a program for the format takes them.

Everything is fixed (times, owners, the pseudo-random seed): the same bytes
on every build.
"""
import bz2
import gzip
import io
import lzma
import os
import random
import struct
import sys
import tarfile
import zipfile
import zlib

DOS_TIME = (1980, 1, 1, 0, 0, 0)


FIRST_MARKERS = ((1000, b"+commandmenu"), (20000, b"+showscores"), (40000, b"+showscores"),
                 (40020, b"+commandmenu"), (70000, b"+showscores"), (98000, b"+commandmenu"),
                 (98293, b"+showscores"))
SECOND_MARKERS = ((5000, b"+showscores"), (60000, b"+commandmenu"))


def sample_demo(seed, markers):
    """A GoldSrc header, then 96 KiB of bytes that do not compress with the
    markers put at their offsets in it."""
    rng = random.Random(seed)
    # No '+' in the filler, so that only the planted markers count.
    body = bytearray(b if b != ord("+") else ord("-") for b in rng.randbytes(96 * 1024))
    for offset, marker in markers:
        body[offset:offset + len(marker)] = marker
    header = b"HLDEMO\0\0" + struct.pack("<II", 5, 48) + b"cstrike".ljust(260, b"\0")
    return header + bytes(body)


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def zip_archive(name, data, method, mark=b""):
    """One file; after `mark`, the mark of a split archive, where given,
    which the offsets in the archive count as the segment's own bytes."""
    out = io.BytesIO()
    out.write(mark)
    with zipfile.ZipFile(out, "w") as archive:
        info = zipfile.ZipInfo(name, DOS_TIME)
        info.compress_type = method
        info.external_attr = 0o644 << 16
        archive.writestr(info, data)
    return out.getvalue()


def stub_program():
    """The start of a Windows program, as a self-extracting zip's stub is:
    "MZ", its header's fields, then code; 4 KiB in all."""
    rng = random.Random(7)
    return b"MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0" + rng.randbytes(4096 - 16)


def self_extracting(stub, name, data):
    """The zip written after the stub by appending to the file, as a
    self-extracting program's maker does: its offsets count the stub's
    bytes."""
    out = io.BytesIO()
    out.write(stub)
    with zipfile.ZipFile(out, "a") as archive:
        info = zipfile.ZipInfo(name, DOS_TIME)
        info.compress_type = zipfile.ZIP_STORED
        info.external_attr = 0o644 << 16
        archive.writestr(info, data)
    return out.getvalue()


def split_last_part(name, data, part_size):
    """The last part of a split zip of one stored file, and the parts
    before it as a list: the parts before it `part_size` bytes each, the
    first starting with the split mark "PK\7\8"; the local header not split
    between parts, the last part holding the rest of the member, the central
    directory and the end record, its disk numbers and offsets those of a
    split set."""
    whole = zip_archive(name, data, zipfile.ZIP_STORED, b"PK\x07\x08")
    end = whole.rindex(b"PK\x05\x06")
    (_, _, _, entries, _, directory_size, directory_offset,
     comment) = struct.unpack("<4sHHHHIIH", whole[end:end + 22])
    # The offsets that zip_archive wrote count the mark; the local header's
    # offset in the directory (counted from the first part's start) stays.
    directory = whole[directory_offset:directory_offset + directory_size]
    body = whole[:directory_offset]
    parts = [body[i:i + part_size] for i in range(0, len(body), part_size)]
    last = parts.pop()
    disk = len(parts)
    # The directory's header names the disk of the member's local header.
    directory = directory[:34] + struct.pack("<H", 0) + directory[36:]
    record = b"PK\x05\x06" + struct.pack("<HHHHIIH", disk, disk, entries, entries,
                                         directory_size, len(last), comment)
    return parts, last + directory + record


def zip64_after(stub, name, data):
    """A zip after `stub` whose end is in the zip64 form: the zip64 record
    and its locator before the record, every field of which says "in the
    zip64 record" (its largest value), as writers of large archives do."""
    plain = self_extracting(stub, name, data)
    end = plain.rindex(b"PK\x05\x06")
    (_, _, _, entries_here, entries, directory_size, directory_offset,
     comment) = struct.unpack("<4sHHHHIIH", plain[end:end + 22])
    zip64_record = b"PK\x06\x06" + struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, entries_here,
                                               entries, directory_size, directory_offset)
    locator = b"PK\x06\x07" + struct.pack("<IQI", 0, end, 1)
    record = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                         0xFFFFFFFF, 0xFFFFFFFF, comment)
    return plain[:end] + zip64_record + locator + record


def seven_zip_number(value):
    """7z's variable-length NUMBER: as many leading 1 bits in the first byte
    as bytes follow it, little-endian."""
    for extra in range(9):
        if extra == 8 or value < 1 << (7 * (extra + 1)):
            break
    if extra == 0:
        return bytes([value])
    first = (0xFF << (8 - extra)) & 0xFF
    if extra < 8:
        first |= value >> (8 * extra)
    return bytes([first]) + (value & ((1 << (8 * extra)) - 1)).to_bytes(extra, "little")


def seven_zip(name, data):
    """One file stored with the Copy method (7zFormat.txt)."""
    number = seven_zip_number
    names = name.encode("utf-16-le") + b"\0\0"
    header = (
        b"\x01"  # Header
        + b"\x04"  # MainStreamsInfo
        + b"\x06" + number(0) + number(1) + b"\x09" + number(len(data)) + b"\x00"  # PackInfo
        + b"\x07" + b"\x0b" + number(1) + b"\x00"  # UnPackInfo: one folder, not external
        + number(1) + b"\x01\x00"  # one coder: a 1-byte id, 00 (Copy)
        + b"\x0c" + number(len(data)) + b"\x00"  # its unpacked size; end of UnPackInfo
        + b"\x08" + b"\x0a" + b"\x01" + struct.pack("<I", crc32(data)) + b"\x00"  # SubStreams
        + b"\x00"  # end of MainStreamsInfo
        + b"\x05" + number(1)  # FilesInfo: one file
        + b"\x11" + number(1 + len(names)) + b"\x00" + names  # its name
        + b"\x00"  # end of FilesInfo
        + b"\x00"  # end of Header
    )
    start = struct.pack("<QQI", len(data), len(header), crc32(header))
    return b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", crc32(start)) + start + data + header


def rar_vint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def rar5_block(fields, data=b""):
    """A RAR 5 header: CRC32, size, then `fields` (type, flags, ...)."""
    size = rar_vint(len(fields))
    return struct.pack("<I", crc32(size + fields)) + size + fields + data


def rar5(name, data):
    """One file stored (method 0), RAR 5.0 archive format."""
    main = rar5_block(rar_vint(1) + rar_vint(0) + rar_vint(0))
    encoded = name.encode()
    file_fields = (
        rar_vint(2) + rar_vint(0x0002) + rar_vint(len(data))  # file header with a data area
        + rar_vint(0x0004)  # file flags: CRC32 present
        + rar_vint(len(data)) + rar_vint(0x20)  # unpacked size, attributes
        + struct.pack("<I", crc32(data))
        + rar_vint(0)  # compression: version 0, method 0 (store)
        + rar_vint(0)  # host OS: Windows
        + rar_vint(len(encoded)) + encoded
    )
    end = rar5_block(rar_vint(5) + rar_vint(0) + rar_vint(0))
    return b"Rar!\x1a\x07\x01\x00" + main + rar5_block(file_fields, data) + end


def rar4_block(block_type, flags, rest):
    body = struct.pack("<BHH", block_type, flags, 7 + len(rest)) + rest
    return struct.pack("<H", crc32(body) & 0xFFFF) + body


def rar4(name, data):
    """One file stored (method 0x30), RAR 2.x to 4.x technical notes."""
    main = rar4_block(0x73, 0, struct.pack("<HI", 0, 0))
    encoded = name.encode()
    file_rest = struct.pack("<IIBIIBBHI", len(data), len(data), 2, crc32(data), 0x00210000,
                            20, 0x30, len(encoded), 0x20) + encoded
    end = rar4_block(0x7B, 0x4000, b"")
    return b"Rar!\x1a\x07\x00" + main + rar4_block(0x74, 0x8000, file_rest) + data + end


def cabinet(name, data):
    """One file, not compressed, in blocks of 32 KiB (Microsoft's cabinet
    format); the blocks' checksums are left out (0), as the format allows."""
    blocks = [data[i:i + 32768] for i in range(0, len(data), 32768)] or [b""]
    encoded = name.encode() + b"\0"
    files_at = 36 + 8
    data_at = files_at + 16 + len(encoded)
    data_part = b"".join(struct.pack("<IHH", 0, len(b), len(b)) + b for b in blocks)
    total = data_at + len(data_part)
    header = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, total, 0, files_at, 0, 3, 1, 1, 1, 0, 0, 0)
    folder = struct.pack("<IHH", data_at, len(blocks), 0)
    entry = struct.pack("<IIHHHH", len(data), 0, 0, 0x0021, 0, 0x20) + encoded
    return header + folder + entry + data_part


def zstd_raw(data):
    """One frame of raw blocks (RFC 8878): single segment, 8-byte content
    size, no checksum."""
    out = b"\x28\xb5\x2f\xfd" + b"\xe0" + struct.pack("<Q", len(data))
    blocks = [data[i:i + 128 * 1024] for i in range(0, len(data), 128 * 1024)] or [b""]
    for index, block in enumerate(blocks):
        last = 1 if index == len(blocks) - 1 else 0
        out += (len(block) << 3 | last).to_bytes(3, "little") + block
    return out


def xxh32(data, seed=0):
    primes = (2654435761, 2246822519, 3266489917, 668265263, 374761393)
    mask = 0xFFFFFFFF

    def rotate(value, bits):
        return ((value << bits) | (value >> (32 - bits))) & mask

    assert len(data) < 16  # all that a frame descriptor needs
    h = (seed + primes[4] + len(data)) & mask
    i = 0
    while i + 4 <= len(data):
        h = (h + struct.unpack_from("<I", data, i)[0] * primes[2]) & mask
        h = (rotate(h, 17) * primes[3]) & mask
        i += 4
    for byte in data[i:]:
        h = (h + byte * primes[4]) & mask
        h = (rotate(h, 11) * primes[0]) & mask
    h ^= h >> 15
    h = (h * primes[1]) & mask
    h ^= h >> 13
    h = (h * primes[2]) & mask
    h ^= h >> 16
    return h


def lz4_frame(data):
    """One frame of uncompressed blocks (the lz4 frame format): version 01,
    independent blocks of up to 4 MiB, no checksums."""
    descriptor = b"\x60\x70"
    out = b"\x04\x22\x4d\x18" + descriptor + bytes([(xxh32(descriptor) >> 8) & 0xFF])
    for i in range(0, len(data), 4 << 20):
        block = data[i:i + (4 << 20)]
        out += struct.pack("<I", len(block) | 0x80000000) + block
    return out + b"\0\0\0\0"


def lz4_legacy(data):
    """The legacy frame: one block (up to 8 MiB) of literals alone."""
    assert len(data) <= 8 << 20
    length = len(data)
    token = min(length, 15) << 4
    sequence = bytes([token])
    if length >= 15:
        rest = length - 15
        sequence += b"\xff" * (rest // 255) + bytes([rest % 255])
    block = sequence + data
    return b"\x02\x21\x4c\x18" + struct.pack("<I", len(block)) + block


def tar_archive(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            info.mtime = 0
            info.uname = info.gname = "root"
            archive.addfile(info, io.BytesIO(data))
    return out.getvalue()


def gzip_file(name, data):
    out = io.BytesIO()
    # With the name, as the gzip program writes it (flag FNAME).
    with gzip.GzipFile(filename=name, mode="wb", fileobj=out, mtime=0) as stream:
        stream.write(data)
    return out.getvalue()


def archives_of(stem, name, data):
    """Every kind of archive of one demo, by file name."""
    return {
        f"{stem}.zip": zip_archive(name, data, zipfile.ZIP_STORED),
        f"{stem}-deflated.zip": zip_archive(name, data, zipfile.ZIP_DEFLATED),
        f"{stem}.7z": seven_zip(name, data),
        f"{stem}.rar": rar5(name, data),
        f"{stem}-rar4.rar": rar4(name, data),
        f"{stem}.cab": cabinet(name, data),
        f"{stem}.dem.gz": gzip_file(name, data),
        f"{stem}.dem.bz2": bz2.compress(data),
        f"{stem}.dem.xz": lzma.compress(data, format=lzma.FORMAT_XZ),
        f"{stem}.dem.zst": zstd_raw(data),
        f"{stem}.dem.lz4": lz4_frame(data),
        f"{stem}-legacy.dem.lz4": lz4_legacy(data),
        f"{stem}.tar": tar_archive([(name, data)]),
        f"{stem}.tar.gz": gzip_file(f"{stem}.tar", tar_archive([(name, data)])),
    }


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    demo = sample_demo(31, FIRST_MARKERS)
    files = {"demo.dem": demo}
    files.update(archives_of("demo", "demo.dem", demo))
    empty = io.BytesIO()
    zipfile.ZipFile(empty, "w").close()
    files["empty.zip"] = empty.getvalue()
    # A split archive's first segment, and one that was to be split but
    # fitted in one: the mark, then the archive from its first local header.
    files["demo-split.zip"] = zip_archive("demo.dem", demo, zipfile.ZIP_STORED, b"PK\x07\x08")
    files["demo-one-segment.zip"] = zip_archive("demo.dem", demo, zipfile.ZIP_STORED, b"PK00")
    # Zips that do not start as one, told by their end: a self-extracting
    # program (a stub, then the zip, offsets from the file's start), a zip
    # after other bytes (offsets from the zip's start, as when the two are
    # joined), a zip64 end after a stub, the self-extracting one with bytes
    # after its end, and a split zip's last part, which starts inside the
    # member (with the parts before it, to check it).
    stub = stub_program()
    files["demo-self-extracting.exe"] = self_extracting(stub, "demo.dem", demo)
    files["demo-after-bytes.zip"] = bytes(1000) + files["demo.zip"]
    files["demo-zip64.exe"] = zip64_after(stub, "demo.dem", demo)
    # Bytes after the zip's end: padding, or a signature appended to a
    # signed self-extracting program (pseudo-random here, fixed seed).
    files["demo-self-extracting-padded.exe"] = files["demo-self-extracting.exe"] + bytes(1024)
    files["demo-self-extracting-signed.exe"] = (files["demo-self-extracting.exe"]
                                                + random.Random(11).randbytes(8192))
    parts, files["demo-split-last.zip"] = split_last_part("demo.dem", demo, 64 * 1024)
    for number, part in enumerate(parts, 1):
        files[f"demo-split-last.z{number:02}"] = part
    # A server admin's season: two demos in one tar.
    files["season.tar"] = tar_archive([("season/first.dem", demo),
                                       ("season/second.dem", sample_demo(32, SECOND_MARKERS))])
    if len(sys.argv) == 3:
        real = sys.argv[2]
        name = os.path.basename(real)
        with open(real, "rb") as source:
            data = source.read()
        files.update(archives_of(os.path.splitext(name)[0], name, data))
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as target:
            target.write(data)


if __name__ == "__main__":
    main()
