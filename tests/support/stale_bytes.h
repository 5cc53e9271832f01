// For streamed scans in the tests: the buffer past what a read fills holds
// bytes of an earlier read, which a correct scan never looks at. Each read
// here fills them with marker bytes, so that any such look shows up as a
// marker found that is not in the file (or found twice).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace quorvane::testing {

// `size` bytes of `storage`, starting at a 64-byte boundary, as the tool's
// own read buffer may: the wide scan's steps then fall at the same places
// in every run, whatever the heap gives.
inline std::span<unsigned char> aligned_part(std::vector<unsigned char>& storage,
                                             std::size_t size) {
    storage.assign(size + 63, 0);
    const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
    return std::span(storage).subspan((64 - address % 64) % 64, size);
}

// After a read into `dest`, a part of `buffer`: fills the buffer past it
// with markers. If the bytes read end with the start of a marker, the fill
// first completes that marker, so that even a look a single byte past the
// end finds one.
inline void fill_past(std::span<unsigned char> buffer, std::span<const unsigned char> dest) {
    constexpr std::string_view markers[] = {"+showscores", "+commandmen"};
    const auto end = static_cast<std::size_t>(dest.data() + dest.size() - buffer.data());
    std::string_view rest;  // what completes the longest start of a marker
    std::size_t longest = 0;
    for (const std::string_view marker : markers) {
        for (std::size_t started = marker.size() - 1; started > longest; --started) {
            if (started <= end &&
                std::memcmp(buffer.data() + end - started, marker.data(), started) == 0) {
                longest = started;
                rest = marker.substr(started);
                break;
            }
        }
    }
    std::size_t at = end;
    for (std::size_t i = 0; i < rest.size() && at < buffer.size(); ++i) {
        buffer[at++] = static_cast<unsigned char>(rest[i]);
    }
    for (std::size_t i = 0; at < buffer.size(); ++i) {
        buffer[at++] = static_cast<unsigned char>(markers[i / 11 % 2][i % 11]);
    }
}

}  // namespace quorvane::testing
