// Shared by the scan methods; not part of the scanner's interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "demo_patcher/scan/marker_scan.h"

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

// Stores in out[count..] the markers, in order, at the positions at + i
// for each bit i set in `mask`; returns the new count, which stops at
// out.size(). Every candidate of a step is looked at, not just the first.
// Out of line: few steps have a candidate, and the loop over the others
// then keeps everything in registers.
__attribute__((noinline)) inline std::size_t markers_at(const unsigned char* first, std::size_t at,
                                                        std::uint64_t mask,
                                                        std::span<marker_match> out,
                                                        std::size_t count) noexcept {
    while (mask != 0 && count < out.size()) {
        const std::size_t position = at + static_cast<unsigned>(__builtin_ctzll(mask));
        if (const marker_rule* rule = rule_at(first + position)) {
            out[count++] = marker_match{position, rule};
        }
        mask &= mask - 1;
    }
    return count;
}

// Asks for the cache line prefetch_distance bytes past `at` now, so that
// it has arrived when the scan gets there. A file viewed in place comes
// from main memory, a page of 4 KiB at a time, in pages that need not
// follow each other: the processor's own prefetcher stops at each page's
// end and waits, this one does not (a 1 GiB file without a "+" is scanned
// in about two thirds of the time on an Intel Xeon). Near the end of the
// `size` bytes at `first` it asks for their last line: a prefetch never
// faults, but it is not aimed outside them either.
inline constexpr std::size_t prefetch_distance = 2048;
inline void prefetch_ahead(const unsigned char* first, std::size_t at, std::size_t size) noexcept {
    const std::size_t ahead = at + prefetch_distance;
    __builtin_prefetch(first + (ahead < size ? ahead : size - 1), 0, 3);
}

// Any processor: memchr to each "+", then the comparisons.
std::size_t find_markers_portable(std::span<const unsigned char> bytes, std::size_t from,
                                  std::span<marker_match> out) noexcept;

// x86-64 with AVX2 (built where QUORVANE_HAVE_AVX2_SCAN is defined).
std::size_t find_markers_avx2(std::span<const unsigned char> bytes, std::size_t from,
                              std::span<marker_match> out) noexcept;
bool avx2_supported() noexcept;

// x86-64 with AVX-512BW (built where QUORVANE_HAVE_AVX512_SCAN is defined).
std::size_t find_markers_avx512(std::span<const unsigned char> bytes, std::size_t from,
                                std::span<marker_match> out) noexcept;
bool avx512_supported() noexcept;

}  // namespace quorvane::detail
