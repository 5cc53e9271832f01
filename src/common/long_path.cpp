#include "long_path.h"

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

}  // namespace quorvane
