// The scan for x86-64 processors with AVX2, chosen at run time. It looks
// at 64 start positions a step for a "+"; only in a step that has one does
// it look for a "+" followed by the second byte of a marker ("c" or "s"),
// so the full comparison runs only at the few positions that pass, and a
// lone "+", one in every few hundred bytes of a demo, costs little.
#include <immintrin.h>

#include <cstdint>

#include "demo_patcher/scan/marker_scan_detail.h"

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

// Where the 64 bytes at `step` hold a "+": a mask for each 32-byte half.
struct plus_signs {
    __m256i low;
    __m256i high;
};

template <bool aligned>
__attribute__((target("avx2"))) inline plus_signs find_plus_signs(
    const unsigned char* step) noexcept {
    const __m256i plus_sign = _mm256_set1_epi8('+');
    if constexpr (aligned) {
        return {_mm256_cmpeq_epi8(_mm256_load_si256(as_vector(step)), plus_sign),
                _mm256_cmpeq_epi8(_mm256_load_si256(as_vector(step + 32)), plus_sign)};
    } else {
        return {_mm256_cmpeq_epi8(_mm256_loadu_si256(as_vector(step)), plus_sign),
                _mm256_cmpeq_epi8(_mm256_loadu_si256(as_vector(step + 32)), plus_sign)};
    }
}

__attribute__((target("avx2"))) inline bool any_plus(const plus_signs& plus) noexcept {
    const __m256i any = _mm256_or_si256(plus.low, plus.high);
    return _mm256_testz_si256(any, any) == 0;
}

// The step's candidates: a bit for each of its 64 positions that holds a
// "+" followed by a "c" or an "s".
__attribute__((target("avx2"))) inline std::uint64_t candidates_in_step(
    const unsigned char* step, const plus_signs& plus) noexcept {
    return candidates(step, plus.low) | static_cast<std::uint64_t>(candidates(step + 32, plus.high))
                                            << 32U;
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
        const plus_signs plus = find_plus_signs<false>(first + at);
        if (any_plus(plus)) {
            const std::uint64_t before_boundary = all >> misalignment;
            const std::uint64_t mask = candidates_in_step(first + at, plus) & before_boundary;
            if (mask != 0) {
                count = markers_at(first, at, mask, out, count);
                if (count == out.size()) {
                    return count;
                }
            }
        }
        at += 64 - misalignment;
    }
    // Most steps hold no "+" and end after two comparisons. Each asks for
    // the line that a step some way on will load (see prefetch_ahead).
    for (; at + 64 <= starts; at += 64) {
        prefetch_ahead(first, at, bytes.size());
        const plus_signs plus = find_plus_signs<true>(first + at);
        if (any_plus(plus)) {
            const std::uint64_t mask = candidates_in_step(first + at, plus);
            if (mask != 0) {
                count = markers_at(first, at, mask, out, count);
                if (count == out.size()) {
                    return count;
                }
            }
        }
    }
    if (count < out.size()) {
        // The last few positions.
        count += find_markers_portable(bytes, at, out.subspan(count));
    }
    return count;
}

bool avx2_supported() noexcept { return static_cast<bool>(__builtin_cpu_supports("avx2")); }

}  // namespace quorvane::detail
