// The path that the tool hands to Windows for the one the user typed.
#pragma once

#include <string>

namespace quorvane {

// Windows makes `typed` full by its own rules (the current folder, a
// drive's own current folder for "D:demo.dem", either slash, "." and "..",
// trailing dots and spaces, device names); a full path that is long then
// takes the extended form, which Windows opens as it stands. A path
// already in the "\\?\" or "\??\" form is Windows' own to open as it is.
std::wstring system_path(const std::wstring& typed);

}  // namespace quorvane
