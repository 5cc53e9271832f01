// The scan for x86-64 processors with AVX2, chosen at run time. It looks
// at 64 start positions a step for a "+"; only in a step that has one does
// it look for a "+" followed by the second byte of a marker ("c" or "s"),
// so the full comparison runs only at the few positions that pass, and a
// lone "+", one in every few hundred bytes of a demo, costs little.
#include <immintrin.h>

#include <cstdint>

#include "marker_scan_detail.h"

namespace quorvane::detail {

namespace {

const __m256i* as_vector(const unsigned char* at) noexcept {
    return reinterpret_cast<const __m256i*>(at);
}

// The candidates among the 32 positions at `at` that hold a "+" (`plus`):
// those followed by a "c" or an "s". The two letters differ only in bit
// 0x10, so one comparison of (byte | 0x10) with "s" finds both.
__attribute__((target("avx2"))) inline unsigned candidates(const unsigned char* at,
                                                           __m256i plus) noexcept {
    const __m256i next = _mm256_loadu_si256(as_vector(at + 1));
    const __m256i letter =
        _mm256_cmpeq_epi8(_mm256_or_si256(next, _mm256_set1_epi8(0x10)), _mm256_set1_epi8('s'));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(plus, letter)));
}

// Stores in out[count..] the markers, in order, among those of the 64
// positions at .. at + 63 whose bit is set in `keep`, reading bytes at ..
// at + 64; returns the new count, which stops at out.size(). `at` is
// 32-byte aligned where `aligned` says so.
template <bool aligned>
__attribute__((target("avx2"))) inline std::size_t markers_in_step(const unsigned char* first,
                                                                   std::size_t at,
                                                                   std::uint64_t keep,
                                                                   std::span<marker_match> out,
                                                                   std::size_t count) noexcept {
    const unsigned char* const step = first + at;
    const __m256i plus_sign = _mm256_set1_epi8('+');
    __m256i low{};
    __m256i high{};
    if constexpr (aligned) {
        low = _mm256_load_si256(as_vector(step));
        high = _mm256_load_si256(as_vector(step + 32));
    } else {
        low = _mm256_loadu_si256(as_vector(step));
        high = _mm256_loadu_si256(as_vector(step + 32));
    }
    low = _mm256_cmpeq_epi8(low, plus_sign);
    high = _mm256_cmpeq_epi8(high, plus_sign);
    const __m256i any = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(any, any) != 0) {
        return count;  // most steps: no "+" at all
    }
    // Every candidate of the step, not just the first.
    std::uint64_t mask =
        (candidates(step, low) | static_cast<std::uint64_t>(candidates(step + 32, high)) << 32U) &
        keep;
    while (mask != 0 && count < out.size()) {
        const std::size_t position = at + static_cast<unsigned>(__builtin_ctzll(mask));
        if (const marker_rule* rule = rule_at(first + position)) {
            out[count++] = marker_match{position, rule};
        }
        mask &= mask - 1;
    }
    return count;
}

}  // namespace

__attribute__((target("avx2"))) std::size_t find_markers_avx2(
    std::span<const unsigned char> bytes, std::size_t from, std::span<marker_match> out) noexcept {
    if (bytes.size() < marker_length || from > bytes.size() - marker_length) {
        return 0;
    }
    static_assert(marker_table[0].marker[1] == 'c' && marker_table[1].marker[1] == 's');
    static_assert(('c' | 0x10) == 's' && ('s' | 0x10) == 's');
    const unsigned char* const first = bytes.data();
    const std::size_t starts = bytes.size() - marker_length + 1;  // positions to examine
    constexpr std::uint64_t all = ~std::uint64_t{0};
    std::size_t count = 0;
    // A step examines 64 positions, at .. at + 63, and reads bytes at ..
    // at + 64: all inside the buffer while at + 64 <= starts <= size - 10.
    std::size_t at = from;
    // The first step may start anywhere: an unaligned step examines the
    // positions up to the next 64-byte boundary, and the steps go on from
    // there, so that the wide loads never straddle two cache lines.
    const auto misalignment =
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(first + at) % 64);
    if (misalignment != 0 && at + 64 <= starts) {
        const std::uint64_t before_boundary = all >> misalignment;
        count = markers_in_step<false>(first, at, before_boundary, out, count);
        at += 64 - misalignment;
    }
    for (; at + 64 <= starts && count < out.size(); at += 64) {
        count = markers_in_step<true>(first, at, all, out, count);
    }
    if (count < out.size()) {
        // The last few positions.
        count += find_markers_portable(bytes, at, out.subspan(count));
    }
    return count;
}

bool avx2_supported() noexcept { return static_cast<bool>(__builtin_cpu_supports("avx2")); }

}  // namespace quorvane::detail
