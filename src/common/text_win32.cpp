/*
 * Converts between Windows' wide strings and the tool's UTF-8 by copying units into a char16_t
 * string and going through the WTF-8 codec, and turns an error code into the system's message
 * text.
 */
#include "common/text_win32.h"

#include <windows.h>

#include "common/wtf8.h"

namespace quorvane {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

std::wstring to_utf16(std::string_view text) {
    const std::u16string units = utf16_from_wtf8(text);
    return {units.begin(), units.end()};
}

std::string to_utf8(std::wstring_view text) {
    return wtf8_from_utf16(std::u16string(text.begin(), text.end()));
}

std::string system_message(unsigned long code) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring wide = length != 0 ? std::wstring(message, length) : std::wstring();
    LocalFree(message);
    // Messages end in a line break and often a full stop, so "Access is denied.\r\n" comes out as
    // "Access is denied".
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' ||
                             wide.back() == L'.')) {
        wide.pop_back();
    }
    return wide.empty() ? "error " + std::to_string(code) : to_utf8(wide);
}

}  // namespace quorvane
