// The byte-level core of the tool: the marker table and a scanner over
// spans of bytes. Nothing here does I/O, so tests and fuzzers can drive it
// directly; the streaming loop below is handed its reader and its match
// handler by the caller.
//
// The rule of this folder (scan/): pure. No system call and no include
// but the C++ standard library, the intrinsics and io_error; the methods
// and the stream loop are fuzzed (fuzz_scan, fuzz_stream); one file per
// scan method.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/io_error.h"

namespace quorvane {

// Every marker and every replacement is this long.
inline constexpr std::size_t marker_length = 11;

enum class marker_kind : std::uint8_t { command_menu, scoreboard };

struct marker_rule {
    std::string_view marker;       // the bytes to find
    std::string_view replacement;  // written over them; differs in one byte
    marker_kind kind;
    std::size_t changed;  // which byte that is
};

// A table row, with the index of the byte that its replacement changes.
constexpr marker_rule make_rule(std::string_view marker, std::string_view replacement,
                                marker_kind kind) {
    std::size_t changed = 0;
    while (changed + 1 < marker.size() && marker[changed] == replacement[changed]) {
        ++changed;
    }
    return {marker, replacement, kind, changed};
}

// Tried in this order at every "+". No marker holds a "+" after its first
// byte, so two matches can never overlap.
inline constexpr std::array<marker_rule, 2> marker_table{{
    make_rule("+commandmen", "+c0mmandmen", marker_kind::command_menu),
    make_rule("+showscores", "+sh0wscores", marker_kind::scoreboard),
}};
static_assert(marker_table[0].changed == 2 && marker_table[1].changed == 3);

struct marker_match {
    std::size_t offset;  // where the marker starts, relative to the span
    const marker_rule* rule;
};

// Finds the markers that start at or after `from` and whose marker_length
// bytes all lie inside `bytes`, in order, with the fastest of the scan
// methods below. Stores as many as fit in `out` (which must not be empty)
// and returns how many it stored: fewer than out.size() means that there
// are no more; otherwise the next search starts one past the last one.
// Taking many at a time keeps the cost of a marker small in a file that is
// dense with them.
std::size_t find_markers(std::span<const unsigned char> bytes, std::size_t from,
                         std::span<marker_match> out) noexcept;

// One way of doing find_markers' work; every method gives the same result.
using marker_finder = std::size_t (*)(std::span<const unsigned char> bytes, std::size_t from,
                                      std::span<marker_match> out) noexcept;
struct scan_method {
    std::string_view name;
    marker_finder find;
};

// The methods that this build has and this processor can run, fastest
// first. Tests run every one of them.
std::span<const scan_method> scan_methods() noexcept;

// What stream_markers does at the end of a window when it is told nothing.
struct no_window_end {
    std::optional<io_error> operator()(std::uint64_t /*window_start*/,
                                       std::span<unsigned char> /*window*/) const noexcept {
        return std::nullopt;
    }
};

// Streams `size` bytes through `buffer` and calls
// `on_match(file_offset, rule)` for every marker, in file order. A handler
// that takes `(window_start, window, matches)` instead gets the markers in
// batches, as the scan method found them (offsets relative to the window,
// which starts at file offset `window_start`): it may change the bytes of
// those markers at once, while they are still in the processor's cache,
// since no later marker can start inside a marker, changed or not.
//
// Every read lands at buffer[read_at] and is buffer.size() - read_at bytes
// long (the last one may be shorter), so a caller that aligns that address
// gets every read aligned alike: the kernel's copy into the buffer is then
// at its fastest. The last marker_length - 1 bytes of each window are
// carried over to just before buffer[read_at], so `read_at` must leave room
// for them; the next window is still one contiguous span, a marker split
// across two reads is still found, and every offset is examined exactly
// once: the result is the same as a single scan of the whole file.
//
// `read(offset, dest)` must fill `dest` with the bytes at `offset` or return
// an error. `on_match` returns an error to stop the scan. With `start`, the
// stream begins at that offset, as if the file began there: only markers
// that start at or after it are found.
//
// Once a window has been scanned, `on_window(window_start, window)` gets
// the window's bytes, which start at file offset `window_start`, before any
// of them are carried over or read over; it may change the bytes of the
// markers found in it (no later marker can overlap one of those) and
// returns an error to stop the scan.
template <class Read, class OnMatch, class OnWindow = no_window_end>
std::optional<io_error> stream_markers(std::uint64_t size, std::span<unsigned char> buffer,
                                       std::size_t read_at, Read&& read, OnMatch&& on_match,
                                       marker_finder find = find_markers,
                                       OnWindow&& on_window = OnWindow{}, std::uint64_t start = 0) {
    constexpr std::size_t carry_max = marker_length - 1;
    if (read_at < carry_max || buffer.size() <= read_at) {
        return io_error{"scan failed: buffer too small"};
    }
    const std::size_t chunk = buffer.size() - read_at;
    std::size_t carry = 0;
    std::uint64_t offset = start;  // file offset of buffer[read_at]
    while (offset < size) {
        // Every read but the last is a whole chunk, so reads start at
        // `start` plus multiples of the chunk size.
        const std::size_t want =
            size - offset < chunk ? static_cast<std::size_t>(size - offset) : chunk;
        if (auto error = read(offset, buffer.subspan(read_at, want))) {
            return error;
        }
        const auto window = buffer.subspan(read_at - carry, carry + want);
        const std::uint64_t window_start = offset - carry;
        const std::span<const unsigned char> scanned = window;
        std::array<marker_match, 64> found{};
        for (std::size_t from = 0;;) {
            const std::size_t count = find(scanned, from, found);
            if constexpr (std::is_invocable_v<OnMatch&, std::uint64_t, std::span<unsigned char>,
                                              std::span<const marker_match>>) {
                if (auto error = on_match(window_start, window,
                                          std::span<const marker_match>(found.data(), count))) {
                    return error;
                }
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    if (auto error = on_match(window_start + found[i].offset, *found[i].rule)) {
                        return error;
                    }
                }
            }
            if (count < found.size()) {
                break;
            }
            from = found.back().offset + 1;
        }
        if (auto error = on_window(window_start, window)) {
            return error;
        }
        offset += want;
        carry = window.size() < carry_max ? window.size() : carry_max;
        std::memmove(buffer.data() + read_at - carry, window.data() + window.size() - carry, carry);
    }
    return std::nullopt;
}

// Scans the file through views rather than reads: windows of `window`
// bytes, each mapped into memory with the marker_length - 1 bytes after it
// (where a marker that starts in the window ends), so that no byte is
// copied. Every offset is examined once, as by stream_markers.
//
// `map(offset, length)` returns a view of the file's `length` bytes at
// `offset` (an object with bytes(), see mapped_view) or nothing. The
// markers of each window go to `on_match(window_start, bytes, matches)` in
// batches, as the scan method found them, offsets relative to the view's
// bytes, which start at file offset `window_start`; the view is read-only,
// so the handler copies what it changes. Once the window is scanned,
// `check(view, end)` says whether its bytes, up to file offset `end`, were
// the file's, also those that the handler copied; then
// `on_window(window_start, bytes)` is told, and then `on_viewed(end)` with
// the end of the window. An error from the handler, the check or
// on_window ends the scan.
//
// Returns the file offset of the first window that cannot be viewed, from
// which the caller reads as if the file began there, or `size`.
template <class Map, class Check, class OnMatch, class OnWindow, class OnViewed>
io_result<std::uint64_t> view_markers(std::uint64_t size, std::size_t window, Map&& map,
                                      Check&& check, OnMatch&& on_match, OnWindow&& on_window,
                                      OnViewed&& on_viewed, marker_finder find = find_markers) {
    std::uint64_t offset = 0;
    for (; offset < size && window != 0; offset += window) {
        const std::uint64_t left = size - offset;
        const std::size_t length = left < window + marker_length - 1
                                       ? static_cast<std::size_t>(left)
                                       : window + marker_length - 1;
        const auto view = map(offset, length);
        if (!view) {
            break;
        }
        // No marker that starts past the window fits in `length` bytes.
        const std::span<const unsigned char> bytes = view->bytes();
        std::array<marker_match, 64> found{};
        for (std::size_t from = 0;;) {
            const std::size_t count = find(bytes, from, found);
            if (auto error =
                    on_match(offset, bytes, std::span<const marker_match>(found.data(), count))) {
                return {offset, std::move(error)};
            }
            if (count < found.size()) {
                break;
            }
            from = found.back().offset + 1;
        }
        if (auto error = check(*view, offset + length)) {
            return {offset, std::move(error)};
        }
        if (auto error = on_window(offset, bytes)) {
            return {offset, std::move(error)};
        }
        on_viewed(left < window ? size : offset + window);
    }
    return {offset < size ? offset : size, std::nullopt};
}

}  // namespace quorvane
