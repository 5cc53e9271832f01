// UTF-8 and UTF-16 conversion, for both Windows layers: the file layer and
// the console and entry point; and the system's text for an error.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Between Windows' UTF-16 and the UTF-8 that the rest of the tool holds,
// without loss: through WTF-8, so that a file name holding a lone
// surrogate still names the same file after the round trip (wtf8.h).
std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The system's own text for an error code (GetLastError), in UTF-8,
// without the final full stop; "error N" where it has none.
std::string system_message(unsigned long code);

}  // namespace quorvane
