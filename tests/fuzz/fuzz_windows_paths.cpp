// Fuzz target: Windows' path rules and WTF-8, by their properties, on every
// system (they are plain text work):
// - any sequence of UTF-16 units survives WTF-8 and back, unit for unit,
//   and so does what any bytes decode to;
//   the output form is always valid UTF-8, and valid UTF-16 comes out as
//   exactly its WTF-8;
// - the extended form is added exactly when a full path reaches the limit,
//   in the form that fits it, and never twice;
// - every reserved device name, in any case, with any extension, trailing
//   dots or spaces or folders in front, is a device, and so is anything in
//   the device namespace and any named pipe or mailslot on any host; a
//   plain file name never is.
#include <algorithm>
#include <string>

#include "common/long_path.h"
#include "common/wtf8.h"
#include "fuzz_support.h"

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

// Whether `bytes` is well-formed UTF-8: shortest forms, no surrogates,
// nothing past U+10FFFF.
bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1FU, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0FU, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07U, least = 0x10000;
        } else {
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0U) != 0x80) {
                return false;
            }
            code = code << 6U | (next & 0x3FU);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Whether `units` is valid UTF-16: every surrogate in a pair.
bool valid_utf16(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() &&
            units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            ++i;
        } else if (units[i] >= 0xD800 && units[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

void check_wtf8(input_reader& input) {
    std::u16string units(input.take() % 24, u'\0');
    for (char16_t& unit : units) {
        // Mostly near the surrogates, where the hard cases are.
        const unsigned high = input.take();
        unit = static_cast<char16_t>(
            ((high & 0x80U) != 0 ? 0xD800U + (high & 0x0FU) * 0x80U : (high & 0x7FU) << 8U) |
            input.take());
    }
    const std::string wtf8 = wtf8_from_utf16(units);
    if (utf16_from_wtf8(wtf8) != units) {
        fail("a sequence of UTF-16 units did not survive WTF-8 and back");
    }
    const std::string output = utf8_for_output(wtf8);
    if (!valid_utf8(output)) {
        fail("the output form is not valid UTF-8");
    }
    if (valid_utf16(units) && output != wtf8) {
        fail("valid UTF-16 did not come out as its own UTF-8");
    }
}

// Letters, digits and a few other characters of file names, chosen by the
// input; never a separator, a colon, a dot or a space.
std::wstring name_of(input_reader& input, std::size_t length) {
    static constexpr std::wstring_view characters =
        L"abcdefghijklmnopqrstuvwxyzABCXYZ0123456789_-$\u00e9\u00b9";
    std::wstring name;
    for (std::size_t i = 0; i < length; ++i) {
        name += characters[input.take() % characters.size()];
    }
    return name;
}

wchar_t separator(input_reader& input) { return input.take() % 2 == 0 ? L'\\' : L'/'; }

void check_long_path(input_reader& input) {
    const unsigned form = input.take() % 3;
    std::wstring full = form == 0 ? L"C:\\" : form == 1 ? L"\\\\server\\share\\" : L"\\\\?\\C:\\";
    const std::size_t length = long_path_threshold - 8 + input.take() % 16;
    while (full.size() < length) {
        full += name_of(input, 1 + input.take() % 40);
        full += L'\\';
    }
    full.resize(length);
    std::wstring expected = full;
    if (full.size() >= long_path_threshold && form == 0) {
        expected = L"\\\\?\\" + full;
    } else if (full.size() >= long_path_threshold && form == 1) {
        expected = L"\\\\?\\UNC\\" + full.substr(2);
    }
    const std::wstring extended = extended_length_path(full);
    if (extended != expected) {
        fail("the extended form was not applied exactly at the limit, in its own form");
    }
    if (extended_length_path(extended) != extended) {
        fail("the extended form was applied twice");
    }
}

// A path to a file or folder in front of a last part: nothing, a drive, a
// drive's own folder, or folders, with either slash.
std::wstring folder_in_front(input_reader& input) {
    std::wstring folder;
    switch (input.take() % 4) {
        case 0:
            return folder;
        case 1:
            folder = L"D:";
            break;
        case 2:
            folder = std::wstring(L"C:") + separator(input);
            break;
        default:
            break;
    }
    for (unsigned parts = input.take() % 3 + 1; parts > 0; --parts) {
        folder += name_of(input, 1 + input.take() % 8) + separator(input);
    }
    return folder;
}

// Trailing dots and spaces, as many as the input says.
std::wstring dots_and_spaces(input_reader& input) {
    std::wstring tail;
    for (unsigned count = input.take() % 4; count > 0; --count) {
        tail += input.take() % 2 == 0 ? L'.' : L' ';
    }
    return tail;
}

void check_devices(input_reader& input) {
    static constexpr std::array<std::wstring_view, 6> plain_names{L"CON", L"PRN",    L"AUX",
                                                                  L"NUL", L"CONIN$", L"CONOUT$"};
    static constexpr std::wstring_view port_digits = L"0123456789\u00b9\u00b2\u00b3";
    std::wstring reserved;
    const unsigned which = input.take() % 8;
    if (which < plain_names.size()) {
        reserved = plain_names[which];
    } else {
        reserved = which == 6 ? L"COM" : L"LPT";
        reserved += port_digits[input.take() % port_digits.size()];
    }
    for (wchar_t& c : reserved) {
        if (c >= L'A' && c <= L'Z' && input.take() % 2 == 0) {
            c = static_cast<wchar_t>(c + 32);
        }
    }
    std::wstring device = folder_in_front(input) + reserved + dots_and_spaces(input);
    if (input.take() % 2 == 0) {
        device += L"." + name_of(input, input.take() % 5) + dots_and_spaces(input);
    }
    if (!names_a_device(device)) {
        fail("a reserved device name was taken for a file");
    }

    const std::wstring plain = folder_in_front(input) + L"x" + name_of(input, input.take() % 12) +
                               (input.take() % 2 == 0 ? L".dem" : L"");
    if (names_a_device(plain)) {
        fail("a plain file name was taken for a device");
    }
    // The same name on a share, or in the extended form on a drive, a
    // share or a volume (where even a reserved name is a file's).
    const std::wstring last =
        input.take() % 2 == 0 ? std::wstring(reserved) : L"x" + name_of(input, 3);
    const std::wstring host = L"s" + name_of(input, input.take() % 4);
    const std::wstring share = name_of(input, input.take() % 9);
    const std::array<std::wstring, 4> files{
        L"\\\\" + host + L"\\x" + share + L"\\x" + name_of(input, 2),
        L"\\\\?\\C:\\" + name_of(input, 2) + L"\\" + last,
        L"\\\\?\\UNC\\" + host + L"\\x" + share + L"\\" + last,
        L"\\\\?\\Volume{" + name_of(input, 6) + L"}\\" + last};
    for (const std::wstring& file : files) {
        if (names_a_device(file)) {
            fail("a file on a share, or in the extended form, was taken for a device");
        }
    }
    if (!names_a_device(L"\\\\?\\Volume{" + name_of(input, 6) + L"}") ||
        !names_a_device(L"\\\\?\\Volume{" + name_of(input, 6))) {
        fail("a volume itself was taken for a file");
    }
    if (names_a_device(L"\\\\" + host) || names_a_device(L"\\\\\\" + share)) {
        fail("a host alone, or a path with no host, was taken for a device");
    }

    const std::wstring in_device_namespace =
        std::wstring(L"\\\\.") + separator(input) + name_of(input, input.take() % 12);
    if (!names_a_device(in_device_namespace)) {
        fail("a path in the device namespace was taken for a file");
    }

    std::wstring pipe_share = input.take() % 2 == 0 ? L"pipe" : L"mailslot";
    for (wchar_t& c : pipe_share) {
        if (input.take() % 2 == 0) {
            c = static_cast<wchar_t>(c - 32);
        }
    }
    const std::wstring pipe_host =
        input.take() % 4 == 0 ? L"*" : L"h" + name_of(input, input.take() % 6);
    std::wstring pipe = input.take() % 2 == 0 ? std::wstring(L"\\\\?\\UNC\\")
                                              : std::wstring{separator(input), separator(input)};
    pipe += pipe_host + separator(input) + pipe_share + separator(input) +
            name_of(input, input.take() % 8);
    if (!names_a_device(pipe)) {
        fail("a named pipe or a mailslot was taken for a file");
    }
}

// Any bytes at all, as WTF-8 that may be broken: what they decode to
// survives the round trip.
void check_any_bytes(std::string_view bytes) {
    const std::u16string units = utf16_from_wtf8(bytes);
    if (utf16_from_wtf8(wtf8_from_utf16(units)) != units) {
        fail("what broken WTF-8 decodes to did not survive the round trip");
    }
    const std::string output = utf8_for_output(bytes);
    if (valid_utf8(bytes) && output != bytes) {
        fail("valid UTF-8 was changed on its way out");
    }
    // A surrogate's three bytes: ED, A0 to BF, and a continuation byte.
    for (std::size_t i = 0; i + 2 < output.size(); ++i) {
        if (static_cast<unsigned char>(output[i]) == 0xED &&
            (static_cast<unsigned char>(output[i + 1]) & 0xE0U) == 0xA0 &&
            (static_cast<unsigned char>(output[i + 2]) & 0xC0U) == 0x80) {
            fail("a surrogate's bytes went out");
        }
    }
}

int one_input(const std::uint8_t* data, std::size_t size) {
    input_reader input(data, size);
    check_any_bytes({reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64)});
    check_wtf8(input);
    check_long_path(input);
    check_devices(input);
    return 0;
}

}  // namespace

QUORVANE_FUZZ_TARGET(one_input)
