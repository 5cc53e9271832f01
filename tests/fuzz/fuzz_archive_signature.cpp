// Fuzz target: archive_kind_of() against a plain reference, a table of byte
// patterns (a value and a mask per byte) compared one by one, written apart
// from the tool's checks:
// - on the input's own bytes;
// - on a signature from the table planted at the start, its free bits from
//   the input, then perhaps one byte changed, then the rest of the input:
//   the kind must be the reference's, and the planted one where nothing
//   was changed;
// - only the first archive_header_size bytes count, and a signature
//   anywhere but at the start is none.
// And archive_kind_from_end() against a plain reference that reads the
// file's end byte by byte through its offsets in the file, on the input's
// bytes as a file's last ones, perhaps with an end record's signature
// planted whose comment reaches the end or stops short of it, and on zip
// ends made from the input's choices (a stub or not, offsets from the
// zip's or the file's start, entries with names, a digital signature, a
// comment, a zip64 end, the last part of a split zip with its directory
// here or begun before), which must be told, then perhaps with one byte changed (as the
// reference says), and with bytes after them (a zip where its whole
// directory is among the last bytes, none otherwise).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "demo_patcher/archive_signature.h"
#include "fuzz_support.h"

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

struct pattern {
    archive_kind kind;
    std::vector<unsigned> values;
    std::vector<unsigned> masks;  // bits that must equal the value's
    bool skippable = false;       // a skippable frame: its kind is what follows
};

pattern exact(archive_kind kind, std::string_view bytes) {
    pattern p{kind, {}, {}};
    for (const char c : bytes) {
        p.values.push_back(static_cast<unsigned char>(c));
        p.masks.push_back(0xFF);
    }
    return p;
}

// `p` with one more byte whose `mask` bits are `value`.
pattern then(pattern p, unsigned value, unsigned mask) {
    p.values.push_back(value);
    p.masks.push_back(mask);
    return p;
}

// A skippable frame's header: magic 0x184d2a5?, any 4-byte size.
const pattern& skippable() {
    static const pattern p = [] {
        pattern frame{archive_kind::zstd, {0x50, 0x2A, 0x4D, 0x18}, {0xF0, 0xFF, 0xFF, 0xFF}, true};
        for (int i = 0; i < 4; ++i) {
            frame = then(frame, 0, 0);
        }
        return frame;
    }();
    return p;
}

const pattern& lz4_frame() {
    static const pattern p =
        then(then(exact(archive_kind::lz4, "\x04\x22\x4d\x18"), 0x40, 0xC2), 0x40, 0xCF);
    return p;
}

const std::vector<pattern>& patterns() {
    static const std::vector<pattern> table = [] {
        using std::string_view_literals::operator""sv;
        std::vector<pattern> t{
            exact(archive_kind::zip, "PK\x03\x04"sv),
            exact(archive_kind::zip, "PK\x05\x06"sv),
            exact(archive_kind::zip, "PK\x07\x08PK\x03\x04"sv),
            exact(archive_kind::zip, "PK00PK\x03\x04"sv),
            exact(archive_kind::rar, "Rar!\x1a\x07\x00"sv),
            exact(archive_kind::rar, "Rar!\x1a\x07\x01\x00"sv),
            exact(archive_kind::seven_zip, "7z\xbc\xaf\x27\x1c"sv),
            exact(archive_kind::cabinet, "MSCF\0\0\0\0"sv),
            then(exact(archive_kind::gzip, "\x1f\x8b\x08"sv), 0, 0xE0),
            exact(archive_kind::xz, "\xfd\x37\x7a\x58\x5a\x00"sv),
            then(exact(archive_kind::zstd, "\x28\xb5\x2f\xfd"sv), 0, 0x08),
            lz4_frame(),
            exact(archive_kind::lz4, "\x02\x21\x4c\x18"sv),
            skippable(),
        };
        for (char size = '1'; size <= '9'; ++size) {
            const std::string level = std::string("BZh") + size;
            t.push_back(exact(archive_kind::bzip2, level + "1AY&SY"));
            t.push_back(exact(archive_kind::bzip2, level + "\x17\x72\x45\x38\x50\x90"));
        }
        return t;
    }();
    return table;
}

bool matches(const pattern& p, std::string_view bytes) {
    if (bytes.size() < p.values.size()) {
        return false;
    }
    for (std::size_t i = 0; i < p.values.size(); ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & p.masks[i]) != p.values[i]) {
            return false;
        }
    }
    return true;
}

// What follows skippable frames: lz4 where an lz4 frame comes next within
// the bytes, zstd otherwise.
archive_kind after_skippable(std::string_view bytes) {
    if (!matches(skippable(), bytes)) {
        return matches(lz4_frame(), bytes) ? archive_kind::lz4 : archive_kind::zstd;
    }
    std::uint64_t size = 0;
    for (int i = 7; i >= 4; --i) {
        size = size << 8U | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    }
    if (8 + size > bytes.size()) {
        return archive_kind::zstd;
    }
    return after_skippable(bytes.substr(8 + size));
}

std::optional<archive_kind> reference(std::string_view bytes) {
    bytes = bytes.substr(0, std::min(bytes.size(), archive_header_size));
    for (const pattern& p : patterns()) {
        if (matches(p, bytes)) {
            return p.skippable ? after_skippable(bytes) : p.kind;
        }
    }
    return std::nullopt;
}

std::optional<archive_kind> tool(std::string_view bytes) {
    return archive_kind_of({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// A file's last bytes and its size.
struct file_end {
    std::string bytes;
    std::uint64_t size;
};

std::optional<archive_kind> tool_end(const file_end& end) {
    return archive_kind_from_end(
        {reinterpret_cast<const unsigned char*>(end.bytes.data()), end.bytes.size()}, end.size);
}

// The file's bytes by their offsets, as far as the end given reaches.
class end_view {
public:
    explicit end_view(const file_end& end)
        : end_(end), first_(end.size - std::min<std::uint64_t>(end.bytes.size(), 65557)) {}
    [[nodiscard]] bool given(std::uint64_t offset, std::uint64_t length) const {
        return offset >= first_ && offset < end_.size && end_.size - offset >= length;
    }
    [[nodiscard]] std::uint64_t number(std::uint64_t offset, int length) const {
        std::uint64_t value = 0;
        for (int i = length - 1; i >= 0; --i) {
            value = value << 8U | byte(offset + static_cast<std::uint64_t>(i));
        }
        return value;
    }
    [[nodiscard]] bool signature(std::uint64_t offset, char third, char fourth) const {
        return given(offset, 4) && byte(offset) == 'P' && byte(offset + 1) == 'K' &&
               byte(offset + 2) == static_cast<unsigned char>(third) &&
               byte(offset + 3) == static_cast<unsigned char>(fourth);
    }
    [[nodiscard]] std::uint64_t first() const { return first_; }

private:
    [[nodiscard]] unsigned char byte(std::uint64_t offset) const {
        return static_cast<unsigned char>(
            end_.bytes[static_cast<std::size_t>(offset - (end_.size - end_.bytes.size()))]);
    }
    const file_end& end_;
    std::uint64_t first_;
};

struct end_fields {
    std::uint64_t disk, directory_disk, entries_here, entries, size, offset, records_at;
};

// Whether some record ends the directory at `at`: a central header or a
// digital signature, within the bytes given.
bool reference_last_record(const end_view& file, std::uint64_t at) {
    for (std::uint64_t start = file.first(); start < at && at - start >= 4; ++start) {
        if (file.signature(start, 1, 2) && at - start >= 46 &&
            at - start == 46 + file.number(start + 28, 2) + file.number(start + 30, 2) +
                              file.number(start + 32, 2)) {
            return true;
        }
        if (file.signature(start, 5, 5) && at - start >= 6 &&
            at - start == 6 + file.number(start + 4, 2)) {
            return true;
        }
    }
    return false;
}

// Whether the headers from `start` run, one after the other, to `at`, or
// to a digital signature that ends there, `entries` of them.
bool reference_chain(const end_view& file, std::uint64_t start, std::uint64_t at,
                     std::uint64_t entries) {
    std::uint64_t headers = 0;
    std::uint64_t next = start;
    while (next < at) {
        if (file.signature(next, 1, 2) && at - next >= 46) {
            next += 46 + file.number(next + 28, 2) + file.number(next + 30, 2) +
                    file.number(next + 32, 2);
            ++headers;
        } else if (file.signature(next, 5, 5) && at - next >= 6 &&
                   at - next == 6 + file.number(next + 4, 2)) {
            next = at;
        } else {
            return false;
        }
    }
    return next == at && headers == entries;
}

// `to_the_end`: the record's comment runs to the file's last byte; where it
// does not, only a directory begun here and given whole is looked at.
bool reference_agrees(const end_view& file, const end_fields& f, bool to_the_end) {
    if (f.directory_disk > f.disk || f.entries_here > f.entries || f.entries > f.size / 46 ||
        (f.entries == 0 && f.size != 0)) {
        return false;
    }
    if (f.directory_disk < f.disk) {
        if (!to_the_end || f.records_at > f.size || f.entries_here > f.records_at / 46 ||
            (f.entries_here == 0) != (f.records_at == 0)) {
            return false;
        }
        return f.entries_here == 0 || ((file.first() > 0 || file.signature(0, 1, 2)) &&
                                       reference_last_record(file, f.records_at));
    }
    if (f.entries_here != f.entries || f.size > f.records_at || f.offset > f.records_at - f.size) {
        return false;
    }
    const std::uint64_t start = f.records_at - f.size;
    if (f.size == 0 || start < file.first()) {
        return to_the_end;
    }
    return reference_chain(file, start, f.records_at, f.entries);
}

// The zip64 end before the record at `at`, if there is one whose fields
// agree with the record's.
std::optional<end_fields> reference_zip64(const end_view& file, std::uint64_t at) {
    const std::uint64_t locator = at - 20;
    if (at < 20 || !file.signature(locator, 6, 7)) {
        return std::nullopt;
    }
    for (std::uint64_t start = file.first(); start < locator && locator - start >= 56; ++start) {
        if (!file.signature(start, 6, 6) || file.number(start + 4, 8) != locator - start - 12) {
            continue;
        }
        const end_fields wide{file.number(start + 16, 4),
                              file.number(start + 20, 4),
                              file.number(start + 24, 8),
                              file.number(start + 32, 8),
                              file.number(start + 40, 8),
                              file.number(start + 48, 8),
                              start};
        const auto fits = [](std::uint64_t narrow, std::uint64_t largest, std::uint64_t value) {
            return narrow == largest || narrow == value;
        };
        if (file.number(locator + 4, 4) == wide.disk && file.number(locator + 8, 8) <= start &&
            fits(file.number(at + 4, 2), 0xFFFF, wide.disk) &&
            fits(file.number(at + 6, 2), 0xFFFF, wide.directory_disk) &&
            fits(file.number(at + 8, 2), 0xFFFF, wide.entries_here) &&
            fits(file.number(at + 10, 2), 0xFFFF, wide.entries) &&
            fits(file.number(at + 12, 4), 0xFFFFFFFF, wide.size) &&
            fits(file.number(at + 16, 4), 0xFFFFFFFF, wide.offset)) {
            return wide;
        }
    }
    return std::nullopt;
}

std::optional<archive_kind> reference_end(const file_end& end) {
    if (end.bytes.size() > end.size) {
        return std::nullopt;
    }
    const end_view file(end);
    const auto is_a_zips = [&file](std::uint64_t at, bool to_the_end) {
        const end_fields narrow{file.number(at + 4, 2),
                                file.number(at + 6, 2),
                                file.number(at + 8, 2),
                                file.number(at + 10, 2),
                                file.number(at + 12, 4),
                                file.number(at + 16, 4),
                                at};
        const bool largest = narrow.disk == 0xFFFF || narrow.directory_disk == 0xFFFF ||
                             narrow.entries_here == 0xFFFF || narrow.entries == 0xFFFF ||
                             narrow.size == 0xFFFFFFFF || narrow.offset == 0xFFFFFFFF;
        const std::optional<end_fields> wide = reference_zip64(file, at);
        return (!largest && reference_agrees(file, narrow, to_the_end)) ||
               (wide && reference_agrees(file, *wide, to_the_end));
    };
    // The last record whose comment fits in the file, and the last whose
    // comment runs exactly to its end: the first judged, then the second.
    std::optional<std::uint64_t> fits;
    std::optional<std::uint64_t> to_the_end;
    for (std::uint64_t at = file.first(); at < end.size && end.size - at >= 22; ++at) {
        if (file.signature(at, 5, 6) && end.size - at >= 22 + file.number(at + 20, 2)) {
            fits = at;
        }
        if (file.signature(at, 5, 6) && end.size - at == 22 + file.number(at + 20, 2)) {
            to_the_end = at;
        }
    }
    if (fits && is_a_zips(*fits, fits == to_the_end)) {
        return archive_kind::zip;
    }
    if (to_the_end && to_the_end != fits && is_a_zips(*to_the_end, true)) {
        return archive_kind::zip;
    }
    return std::nullopt;
}

void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i) & 0xFFU);
    }
}

// Bytes from the input with no "P", so that no record hides in them.
std::string plain_bytes(input_reader& input, std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        const auto b = static_cast<char>(input.take());
        bytes += b == 'P' ? 'p' : b;
    }
    return bytes;
}

// A zip's end made from the input's choices, which must be told, and
// where its directory starts in the file where it starts on this part.
struct made_end {
    file_end end;
    std::optional<std::uint64_t> directory_at;
};

made_end made_zip_end(input_reader& input) {
    const unsigned choice = input.take();
    const bool zip64 = (choice & 1U) != 0;
    const bool split = (choice & 2U) != 0;
    const bool begun_before = split && (choice & 4U) != 0;
    const bool offsets_from_the_file = (choice & 8U) != 0;
    const bool signed_directory = (choice & 16U) != 0;
    const std::uint64_t stub = split ? 0 : input.take16() % 5000;
    const std::uint64_t members = begun_before ? 0 : 30 + input.take16() % 3000;
    std::string directory;
    const unsigned entries_here = input.take() % 6 + (begun_before ? 0U : 1U);
    for (unsigned i = 0; i < entries_here; ++i) {
        const std::size_t name = input.take() % 40;
        const std::size_t extra = input.take() % 8;
        std::string header = "PK\x01\x02" + plain_bytes(input, 24);
        put(header, name, 2);
        put(header, extra, 2);
        put(header, 0, 2);
        header += plain_bytes(input, 12) + plain_bytes(input, name + extra);
        directory += header;
    }
    if (signed_directory && entries_here > 0) {
        const std::size_t length = input.take() % 20;
        directory += "PK\x05\x05";
        put(directory, length, 2);
        directory += plain_bytes(input, length);
    }
    const std::uint64_t disk = split ? 1 + input.take() % 9 : 0;
    const std::uint64_t directory_disk = begun_before ? input.take() % disk : disk;
    const std::uint64_t entries = entries_here + (begun_before ? input.take() % 1000 : 0);
    const std::uint64_t size =
        entries == 0 ? 0
                     : directory.size() +
                           (begun_before ? 46 * (entries - entries_here) + input.take16() : 0);
    // Bytes of the file before those given, before the stub: offsets from
    // the file's start past 4 GiB need a zip64 end.
    const std::uint64_t missing =
        stub > 0 ? input.take64() % (std::uint64_t{1} << (zip64 ? 36U : 31U)) : 0;
    const std::uint64_t offset =
        begun_before ? input.take16() : members + (offsets_from_the_file ? missing + stub : 0);
    const std::uint64_t records_at = missing + stub + members + directory.size();
    std::string end_records;
    const auto narrow = [&](std::uint64_t value, std::uint64_t largest) {
        return zip64 && (input.take() & 1U) != 0 ? largest : std::min(value, largest);
    };
    if (zip64) {
        const std::size_t extensible = input.take() % 16;
        end_records = "PK\x06\x06";
        put(end_records, 44 + extensible, 8);
        put(end_records, 45, 2);
        put(end_records, 45, 2);
        put(end_records, disk, 4);
        put(end_records, directory_disk, 4);
        put(end_records, entries_here, 8);
        put(end_records, entries, 8);
        put(end_records, size, 8);
        put(end_records, offset, 8);
        end_records += plain_bytes(input, extensible) + "PK\x06\x07";
        put(end_records, disk, 4);
        put(end_records, records_at - (offsets_from_the_file ? 0 : stub + missing), 8);
        put(end_records, disk + 1, 4);
    }
    const std::size_t comment = input.take16() % 400;
    end_records += "PK\x05\x06";
    put(end_records, narrow(disk, 0xFFFF), 2);
    put(end_records, narrow(directory_disk, 0xFFFF), 2);
    put(end_records, narrow(entries_here, 0xFFFF), 2);
    put(end_records, narrow(entries, 0xFFFF), 2);
    put(end_records, narrow(size, 0xFFFFFFFF), 4);
    put(end_records, narrow(offset, 0xFFFFFFFF), 4);
    put(end_records, comment, 2);
    std::string bytes = std::string(static_cast<std::size_t>(stub), 's') +
                        std::string(static_cast<std::size_t>(members), 'm') + directory +
                        end_records + plain_bytes(input, comment);
    const std::uint64_t file_size = missing + bytes.size();
    if (bytes.size() > zip_end_search_size) {
        bytes.erase(0, bytes.size() - zip_end_search_size);
    }
    return {{bytes, file_size},
            begun_before ? std::nullopt : std::optional(missing + stub + members)};
}

void check_end(const std::uint8_t* data, std::size_t size) {
    input_reader input(data, size);
    const unsigned mode = input.take();
    file_end end;
    if (mode % 2 == 0) {
        // Recorded bytes, perhaps with an end record's signature planted.
        const std::uint64_t before = input.take64() % (std::uint64_t{1} << 40U);
        const unsigned plant = input.take16();
        end.bytes = input.rest();
        end.size = before + end.bytes.size();
        if ((mode & 2U) != 0 && end.bytes.size() >= 22) {
            const std::size_t at = end.bytes.size() - 22 - plant % (end.bytes.size() - 21);
            end.bytes.replace(at, 4, "PK\x05\x06");
            // Its comment reaching the end, or stopping short of it.
            const std::size_t comment =
                end.bytes.size() - at - 22 - (mode >> 4U) % (end.bytes.size() - at - 21);
            end.bytes[at + 20] = static_cast<char>(comment & 0xFFU);
            end.bytes[at + 21] = static_cast<char>(comment >> 8U & 0xFFU);
        }
        if ((mode & 4U) != 0) {
            end.size = end.bytes.size() - input.take() % 3;  // more bytes than the file
        }
        if (tool_end(end) != reference_end(end)) {
            fail("the kind of recorded bytes' end is not the reference's");
        }
        return;
    }
    const made_end made = made_zip_end(input);
    end = made.end;
    if (reference_end(end) != archive_kind::zip) {
        fail("the reference does not tell a zip's end that was made whole");
    }
    if (tool_end(end) != archive_kind::zip) {
        fail("a zip's end was not told");
    }
    // Bytes after it: a zip where its directory, begun on this part, is
    // among the last bytes given, none otherwise.
    file_end longer = end;
    longer.bytes += plain_bytes(input, 1 + input.take16() % 9000);
    longer.size += longer.bytes.size() - end.bytes.size();
    const bool given_whole =
        made.directory_at &&
        *made.directory_at >= longer.size - std::min(longer.bytes.size(), zip_end_search_size);
    if (tool_end(longer) != (given_whole ? std::optional(archive_kind::zip) : std::nullopt) ||
        tool_end(longer) != reference_end(longer)) {
        fail("a zip's end with bytes after it is not told as the rule says");
    }
    const unsigned change = input.take16();
    if (!end.bytes.empty()) {
        end.bytes[change % end.bytes.size()] = static_cast<char>(input.take());
        if (tool_end(end) != reference_end(end)) {
            fail("the kind of a zip's end with one byte changed is not the reference's");
        }
    }
}

int one_input(const std::uint8_t* data, std::size_t size) {
    check_end(data, size);
    input_reader input(data, size);
    const std::string whole(reinterpret_cast<const char*>(data), size);
    if (tool(whole) != reference(whole)) {
        fail("the kind of the input's own bytes is not the reference's");
    }

    const pattern& planted = patterns()[input.take() % patterns().size()];
    std::string bytes;
    for (std::size_t i = 0; i < planted.values.size(); ++i) {
        bytes += static_cast<char>(planted.values[i] | (input.take() & ~planted.masks[i] & 0xFFU));
    }
    const unsigned change = input.take();
    const bool changed = change % 2 == 1;
    if (changed) {
        bytes[(change >> 1U) % bytes.size()] = static_cast<char>(input.take());
    }
    bytes += input.rest();
    const std::optional<archive_kind> kind = tool(bytes);
    if (kind != reference(bytes)) {
        fail("the kind of a planted signature is not the reference's");
    }
    if (!changed && !planted.skippable && kind != planted.kind) {
        fail("a planted signature was not told");
    }
    if (tool(bytes.substr(0, archive_header_size)) != kind) {
        fail("bytes past the first archive_header_size changed the kind");
    }
    if (tool(std::string(1 + input.take() % 8, ' ') + bytes) != std::nullopt) {
        fail("a signature after the start was taken for an archive");
    }
    return 0;
}

}  // namespace

QUORVANE_FUZZ_TARGET(one_input)
