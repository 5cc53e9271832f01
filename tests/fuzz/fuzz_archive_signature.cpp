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
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive_signature.h"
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

int one_input(const std::uint8_t* data, std::size_t size) {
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
