#include "common/system_path_win32.h"

#include <windows.h>

#include "common/long_path.h"

namespace quorvane {

std::wstring system_path(const std::wstring& typed) {
    if (typed.starts_with(L"\\\\?\\") || typed.starts_with(L"\\??\\")) {
        return typed;
    }
    std::wstring full(MAX_PATH, L'\0');
    DWORD length =
        GetFullPathNameW(typed.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);  // what it needs, the terminating null included
        length =
            GetFullPathNameW(typed.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) {
        return typed;  // the open then says what is wrong with it
    }
    full.resize(length);
    return extended_length_path(full);
}

}  // namespace quorvane
