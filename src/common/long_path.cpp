#include "common/long_path.h"

#include <algorithm>

namespace quorvane {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

bool has_drive(std::wstring_view path) {
    return path.size() >= 2 && is_letter(path[0]) && path[1] == L':';
}

}  // namespace

std::wstring extended_length_path(std::wstring_view full_path) {
    if (full_path.size() < long_path_threshold) {
        return std::wstring(full_path);
    }
    if (full_path.size() >= 3 && has_drive(full_path) && full_path[2] == L'\\') {
        return L"\\\\?\\" + std::wstring(full_path);
    }
    const bool unc = full_path.size() >= 3 && full_path[0] == L'\\' && full_path[1] == L'\\' &&
                     full_path[2] != L'?' && full_path[2] != L'.';
    if (unc) {
        return L"\\\\?\\UNC\\" + std::wstring(full_path.substr(2));
    }
    return std::wstring(full_path);  // already prefixed, or no form Windows gives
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

// Whether `rest`, a network path after its leading "\\" or "UNC\"
// ("host\share\..."), names a named pipe or a mailslot: the share "pipe"
// or "mailslot" of any host, in any case ("\\*\mailslot\..." reaches
// the mailslots of every host of the domain).
bool names_a_pipe_or_mailslot(std::wstring_view rest) {
    const std::size_t host_end = rest.find_first_of(L"\\/");
    if (host_end == 0 || host_end == std::wstring_view::npos) {
        return false;
    }
    const std::wstring_view after_host = rest.substr(host_end + 1);
    const std::wstring share = upper_ascii(after_host.substr(0, after_host.find_first_of(L"\\/")));
    return share == L"PIPE" || share == L"MAILSLOT";
}

// Whether the part of a prefixed path after its prefix names a file: on a
// drive ("C:\..."), a share ("UNC\...", not a pipe's or a mailslot's) or
// a volume ("Volume{...}\...").
bool names_a_file_after_prefix(std::wstring_view rest) {
    if (rest.size() >= 4 && has_drive(rest) && is_separator(rest[2])) {
        return true;
    }
    const std::wstring head = upper_ascii(rest.substr(0, 7));
    if (head.starts_with(L"UNC") && rest.size() > 4 && is_separator(rest[3])) {
        return !names_a_pipe_or_mailslot(rest.substr(4));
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
    // A network path: a pipe or a mailslot is told by its share alone.
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]) &&
        names_a_pipe_or_mailslot(path.substr(2))) {
        return true;
    }
    std::size_t last = path.size();
    while (last > 0 && !is_separator(path[last - 1]) &&
           !(last == 2 && has_drive(path.substr(0, 2)))) {
        --last;
    }
    return is_reserved_name(path.substr(last));
}

}  // namespace quorvane
