// Shared by the scan methods; not part of the scanner's interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "marker_scan.h"

namespace quorvane::detail {

// Eight bytes from `at`, as one word.
inline std::uint64_t load_word(const void* at) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The rule whose marker starts at `at`, if any; marker_length bytes from
// `at` must be readable. The eleven bytes are compared as two overlapping
// words, bytes 0 to 7 and 3 to 10: a match in a dense file costs a few
// instructions rather than two calls to memcmp.
inline const marker_rule* rule_at(const unsigned char* at) noexcept {
    constexpr std::size_t tail = marker_length - sizeof(std::uint64_t);
    static_assert(marker_length <= 2 * sizeof(std::uint64_t));
    const std::uint64_t head_word = load_word(at);
    const std::uint64_t tail_word = load_word(at + tail);
    for (const marker_rule& rule : marker_table) {
        if (head_word == load_word(rule.marker.data()) &&
            tail_word == load_word(rule.marker.data() + tail)) {
            return &rule;
        }
    }
    return nullptr;
}

// Any processor: memchr to each "+", then the comparisons.
std::size_t find_markers_portable(std::span<const unsigned char> bytes, std::size_t from,
                                  std::span<marker_match> out) noexcept;

// x86-64 with AVX2 (built where QUORVANE_HAVE_AVX2_SCAN is defined).
std::size_t find_markers_avx2(std::span<const unsigned char> bytes, std::size_t from,
                              std::span<marker_match> out) noexcept;
bool avx2_supported() noexcept;

}  // namespace quorvane::detail
