// UTF-8 and UTF-16 conversion, for both Windows layers: the file layer and
// the console and entry point; and the system's text for an error.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The system's own text for an error code (GetLastError), in UTF-8,
// without the final full stop; "error N" where it has none.
std::string system_message(unsigned long code);

}  // namespace quorvane
