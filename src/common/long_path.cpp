#include "long_path.h"

#include <algorithm>
#include <vector>

namespace quorvane {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

bool has_drive(std::wstring_view path) {
    return path.size() >= 2 && is_letter(path[0]) && path[1] == L':';
}

// The root of an absolute path ("C:\" or "\\server\share\") and the rest.
struct split_path {
    std::wstring root;  // in the extended form, ending in a backslash
    std::wstring_view rest;
};

split_path split_absolute(std::wstring_view path) {
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        // \\server\share\rest: the server and share are the root.
        std::size_t at = 2;
        for (int part = 0; part < 2; ++part) {
            while (at < path.size() && !is_separator(path[at])) {
                ++at;
            }
            if (part == 0 && at < path.size()) {
                ++at;
            }
        }
        std::wstring root = L"\\\\?\\UNC\\";
        for (const wchar_t c : path.substr(2, at - 2)) {
            root += is_separator(c) ? L'\\' : c;
        }
        root += L'\\';
        return {root, path.substr(at)};
    }
    // C:\rest, or C:rest where the caller has made sure it is absolute.
    std::wstring root = L"\\\\?\\";
    root += upper(path[0]);
    root += L":\\";
    return {root, path.substr(2)};
}

// `rest`'s parts after `root`, with "." and empty parts dropped and each
// ".." taking away the part before it, never the root.
std::wstring join_normalised(std::wstring root, std::wstring_view rest) {
    std::vector<std::wstring_view> parts;
    std::size_t at = 0;
    while (at <= rest.size()) {
        std::size_t end = at;
        while (end < rest.size() && !is_separator(rest[end])) {
            ++end;
        }
        const std::wstring_view part = rest.substr(at, end - at);
        if (part == L"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) {
            root += L'\\';
        }
        root += parts[i];
    }
    return root;
}

// The current folder as an absolute path without any extended prefix.
std::wstring plain_folder(std::wstring_view folder) {
    if (folder.starts_with(L"\\\\?\\UNC\\")) {
        return L"\\\\" + std::wstring(folder.substr(8));
    }
    if (folder.starts_with(L"\\\\?\\")) {
        return std::wstring(folder.substr(4));
    }
    return std::wstring(folder);
}

}  // namespace

std::wstring extended_length_path(std::wstring_view path, std::wstring_view current_folder) {
    if (path.size() < long_path_threshold || path.starts_with(L"\\\\?\\") ||
        path.starts_with(L"\\\\.\\")) {
        return std::wstring(path);
    }
    const std::wstring folder = plain_folder(current_folder);
    std::wstring absolute;
    const bool unc = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
    if (unc || (has_drive(path) && path.size() >= 3 && is_separator(path[2]))) {
        absolute = path;  // \\server\share\... or C:\...
    } else if (has_drive(path)) {
        // D:rest: from the current folder if that is on D:, else from D:'s root.
        const bool same_drive = has_drive(folder) && upper(folder[0]) == upper(path[0]);
        absolute = same_drive ? folder : std::wstring(path.substr(0, 2));
        absolute += L'\\';
        absolute += path.substr(2);
    } else if (!path.empty() && is_separator(path[0])) {
        // \rest: from the root of the current folder's drive or share.
        const split_path current = split_absolute(folder);
        return join_normalised(current.root, path);
    } else {
        absolute = folder + L'\\' + std::wstring(path);
    }
    const split_path split = split_absolute(absolute);
    return join_normalised(split.root, split.rest);
}

namespace {

// "name" in upper case, ASCII letters only.
std::wstring upper_ascii(std::wstring_view name) {
    std::wstring out(name);
    for (wchar_t& c : out) {
        c = upper(c);
    }
    return out;
}

// Whether `name`, the last part of a path, is a reserved device name:
// compared up to its first dot or colon, trailing spaces ignored.
bool is_reserved_name(std::wstring_view name) {
    name = name.substr(0, std::min(name.find(L'.'), name.find(L':')));
    while (!name.empty() && name.back() == L' ') {
        name.remove_suffix(1);
    }
    const std::wstring base = upper_ascii(name);
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
        base == L"CONOUT$") {
        return true;
    }
    if (base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT"))) {
        const wchar_t digit = base[3];
        // 0 to 9, and the superscripts one, two and three.
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
               digit == L'\u00b3';
    }
    return false;
}

// Whether the part of a prefixed path after its prefix names a file: on a
// drive ("C:\..."), a share ("UNC\...") or a volume ("Volume{...}\...").
bool names_a_file_after_prefix(std::wstring_view rest) {
    if (rest.size() >= 4 && has_drive(rest) && is_separator(rest[2])) {
        return true;
    }
    const std::wstring head = upper_ascii(rest.substr(0, 7));
    if (head.starts_with(L"UNC") && rest.size() > 4 && is_separator(rest[3])) {
        return true;
    }
    if (head == L"VOLUME{") {
        const std::size_t close = rest.find(L'}');
        return close != std::wstring_view::npos && close + 2 < rest.size() &&
               is_separator(rest[close + 1]);
    }
    return false;
}

}  // namespace

bool names_a_device(std::wstring_view path) {
    const bool prefixed = path.size() >= 4 && is_separator(path[0]) && is_separator(path[3]) &&
                          ((is_separator(path[1]) && (path[2] == L'.' || path[2] == L'?')) ||
                           (path[1] == L'?' && path[2] == L'?'));
    if (prefixed) {
        // The device namespace ("\\.\") is refused whatever follows.
        return path[2] == L'.' || !names_a_file_after_prefix(path.substr(4));
    }
    std::size_t last = path.size();
    while (last > 0 && !is_separator(path[last - 1]) &&
           !(last == 2 && has_drive(path.substr(0, 2)))) {
        --last;
    }
    return is_reserved_name(path.substr(last));
}

}  // namespace quorvane
