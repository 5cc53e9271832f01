// Windows refuses paths of MAX_PATH (260) characters or more unless they
// are written in the extended form: absolute, backslashes only, no "." or
// ".." parts, after a "\\?\" prefix ("\\?\UNC\server\share\..." for a
// network path). This turns a path as the user gave it into that form.
// Plain text work, without system calls, so that it builds and is tested
// on every system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// The length from which a path needs the extended form.
inline constexpr std::size_t long_path_threshold = 260;

// `path` in the extended form if it is `long_path_threshold` characters or
// more; otherwise, or if it already starts with "\\?\" or "\\.\", `path`
// unchanged. A relative path is taken from `current_folder`, an absolute
// path such as "C:\demos"; a drive-relative one ("D:demo.dem") from the
// root of its drive unless the current folder is on that drive.
std::wstring extended_length_path(std::wstring_view path, std::wstring_view current_folder);

// Whether Windows would take `path` (either slash) for a device rather than
// a file, by its form alone: a path in the device namespace ("\\.\COM1",
// "\\.\C:") or another prefixed form that names no file on a drive or
// share ("\\?\GLOBALROOT\...", "\??\NUL"), or, outside the extended
// form, a last part that is a reserved device name, also with an extension,
// trailing dots or spaces, or folders in front ("NUL", "c:\x\com1.dem").
// Such a path is refused before it is opened: opening a device can have
// effects of its own.
bool names_a_device(std::wstring_view path);

}  // namespace quorvane
