/*
 * Encodes UTF-16 units as WTF-8 by joining each valid surrogate pair into one code point and
 * writing every other unit, lone surrogates included, in its UTF-8 form; decoding reads one
 * sequence at a time with decode_at and splits points above U+FFFF back into pairs.
 * utf8_for_output shares decode_at and replaces only the three-byte sequences that decode to
 * surrogates. Both directions reserve one output element per input element, which is only a
 * starting capacity.
 */
#include "common/wtf8.h"

#include <cstdint>

namespace quorvane {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length is picked by range; e.g. U+00E9 gives 0xC0|3 then 0x80|0x29, that is C3 A9.
void append_code_point(std::string& out, char32_t point) {
    const auto byte = [&out](std::uint32_t value) { out += static_cast<char>(value); };
    if (point < 0x80) {
        byte(point);
    } else if (point < 0x800) {
        byte(0xC0 | point >> 6);
        byte(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        byte(0xE0 | point >> 12);
        byte(0x80 | (point >> 6 & 0x3F));
        byte(0x80 | (point & 0x3F));
    } else {
        byte(0xF0 | point >> 18);
        byte(0x80 | (point >> 12 & 0x3F));
        byte(0x80 | (point >> 6 & 0x3F));
        byte(0x80 | (point & 0x3F));
    }
}

void append_units(std::u16string& out, char32_t point) {
    if (point < 0x10000) {
        out += static_cast<char16_t>(point);
    } else {
        // E.g. U+1F600 less 0x10000 is 0xF600, whose top ten bits 0x3D and low ten bits 0x200 give
        // D83D DE00.
        point -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (point >> 10));
        out += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    }
}

// The code point of the sequence at bytes[at], and its length; a lone
// surrogate's three bytes are a sequence too. Length 0 where none starts.
struct decoded {
    char32_t point;
    std::size_t length;
};

decoded decode_at(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t point = 0;
    char32_t least = 0;  // the smallest code point of this length: no overlong forms
    if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    // A sequence cut off by the end of the text counts as none, so the caller replaces only its
    // lead byte.
    if (bytes.size() - at < length) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0) != 0x80) {
            return {0, 0};
        }
        point = point << 6 | (next & 0x3F);
    }
    // Surrogate code points pass this check, which lets a lone surrogate's three bytes decode;
    // points above U+10FFFF, from leads F4 90 and up or F5 to F7, do not.
    if (point < least || point > 0x10FFFF) {
        return {0, 0};
    }
    return {point, length};
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t point = units[i];
        if (is_high_surrogate(point) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            // E.g. D83D DE00: (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
            point = 0x10000 + ((point - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        append_code_point(out, point);  // a lone surrogate as its own three bytes
    }
    return out;
}

std::u16string utf16_from_wtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const decoded next = decode_at(bytes, at);
        // Each bad byte becomes one U+FFFD and the scan moves on by one byte, so a later valid
        // sequence is still read.
        if (next.length == 0) {
            out += static_cast<char16_t>(replacement);
            ++at;
            continue;
        }
        append_units(out, next.point);
        at += next.length;
    }
    return out;
}

std::string utf8_for_output(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const decoded next = decode_at(bytes, at);
        // Only three-byte sequences can hold a surrogate, because four-byte ones start at U+10000.
        if (next.length == 3 && (is_high_surrogate(next.point) || is_low_surrogate(next.point))) {
            append_code_point(out, replacement);
        } else if (next.length == 0) {
            out += bytes[at];  // not this function's to mend: passed on as it is
            at += 1;
            continue;
        } else {
            out.append(bytes.substr(at, next.length));
        }
        at += next.length;
    }
    return out;
}

}  // namespace quorvane
