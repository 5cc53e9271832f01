// UTF-16 as Windows gives it, to bytes and back without loss. Windows file
// names are sequences of 16-bit units that need not be valid UTF-16: a
// surrogate without its partner is a legal name on NTFS. Plain UTF-8 has
// no way to write one, so a path taken through it comes back as another
// name. WTF-8 writes valid UTF-16 as the same bytes as UTF-8 and a lone
// surrogate as the three bytes that its code point would take, so every
// sequence of units comes back exactly. Plain text work, tested on every
// system.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// `units` as WTF-8.
std::string wtf8_from_utf16(std::u16string_view units);

// The units that `bytes` (WTF-8) stand for; a byte that starts no valid
// sequence, or ends one too soon, gives U+FFFD.
std::u16string utf16_from_wtf8(std::string_view bytes);

// `bytes` (WTF-8) as valid UTF-8, for output that must be: each lone
// surrogate becomes U+FFFD, the rest is unchanged.
std::string utf8_for_output(std::string_view bytes);

}  // namespace quorvane
