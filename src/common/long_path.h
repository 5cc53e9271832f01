// Windows' path rules that the tool applies itself, as plain text work
// without system calls, so that they build and are tested on every system:
// the extended form for long paths, and which paths name a device.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// The length from which a path needs the extended form: Windows opens a
// path of MAX_PATH (260) characters or more only in that form.
inline constexpr std::size_t long_path_threshold = 260;

// `full_path`, a full path as GetFullPathNameW gives it ("C:\\demos\\a.dem",
// "\\\\server\\share\\a.dem"), in the extended form ("\\\\?\\C:\\...",
// "\\\\?\\UNC\\server\\share\\...") if it is long_path_threshold characters
// or more; otherwise, or if it is already in a prefixed form, unchanged.
// The extended form skips Windows' own clean-up of the path, so it is only
// ever added to a path that Windows has already made full.
std::wstring extended_length_path(std::wstring_view full_path);

// Whether Windows would take `path` (either slash) for a device rather than
// a file, by its form alone: a path in the device namespace ("\\.\COM1",
// "\\.\C:") or another prefixed form that names no file on a drive or
// share ("\\?\GLOBALROOT\...", "\??\NUL"), a named pipe or a mailslot
// on any host ("\\host\pipe\...", "\\?\UNC\host\mailslot\...",
// "\\*\mailslot\..."), or, outside the extended form, a last part that
// is a reserved device name, also with an extension, trailing dots or
// spaces, or folders in front ("NUL", "c:\x\com1.dem").
// Such a path is refused before it is opened: opening a device can have
// effects of its own.
bool names_a_device(std::wstring_view path);

}  // namespace quorvane
