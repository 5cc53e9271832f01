// The scan for x86-64 processors with AVX-512BW, chosen at run time. A
// step looks at 64 start positions and turns each comparison into a mask
// register: the candidates are the positions that hold a "+" followed by
// the second byte of a marker ("c" or "s"). Two steps make a round, with
// one aligned load each: a round without a "+" costs two comparisons and
// one branch, and only a round with one looks at the letters.
#include <immintrin.h>

#include <cstdint>

#include "demo_patcher/scan/marker_scan_detail.h"

namespace quorvane::detail {

namespace {

#define QUORVANE_AVX512 __attribute__((target("avx512f,avx512bw,bmi,bmi2")))

// The candidates among the 64 positions at `at`: a bit for each that holds
// a "+" followed by a "c" or an "s". The two letters differ only in bit
// 0x10, so one comparison of (byte | 0x10) with "s" finds both. Reads the
// 65 bytes at .. at + 64.
QUORVANE_AVX512 inline std::uint64_t candidates(const unsigned char* at) noexcept {
    const __m512i here = _mm512_loadu_si512(at);
    const __m512i next = _mm512_loadu_si512(at + 1);
    const __mmask64 plus = _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8('+'));
    return _mm512_mask_cmpeq_epi8_mask(plus, _mm512_or_si512(next, _mm512_set1_epi8(0x10)),
                                       _mm512_set1_epi8('s'));
}

}  // namespace

QUORVANE_AVX512 std::size_t find_markers_avx512(std::span<const unsigned char> bytes,
                                                std::size_t from,
                                                std::span<marker_match> out) noexcept {
    if (bytes.size() < marker_length || from > bytes.size() - marker_length) {
        return 0;
    }
    static_assert(marker_table[0].marker[1] == 'c' && marker_table[1].marker[1] == 's');
    static_assert(('c' | 0x10) == 's' && ('s' | 0x10) == 's');
    const unsigned char* const first = bytes.data();
    const std::size_t starts = bytes.size() - marker_length + 1;  // positions to examine
    std::size_t count = 0;
    // A step examines 64 positions, at .. at + 63, and reads bytes at ..
    // at + 64: all inside the buffer while at + 64 <= starts <= size - 10.
    std::size_t at = from;
    // The first step may start anywhere: it examines the positions up to
    // the next 64-byte boundary, and the steps go on from there, so that
    // the loads of "+" never straddle two cache lines.
    const auto misalignment =
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(first + at) % 64);
    if (misalignment != 0 && at + 64 <= starts) {
        const std::uint64_t mask = candidates(first + at) & (~std::uint64_t{0} >> misalignment);
        if (mask != 0) {
            count = markers_at(first, at, mask, out, count);
            if (count == out.size()) {
                return count;
            }
        }
        at += 64 - misalignment;
    }
    // Two aligned steps a round, one load each, with the lines that a
    // round some way on will load asked for now (see prefetch_ahead). Most rounds hold no "+"
    // (in a demo about two in three; without any "+", all) and end after
    // two comparisons. Otherwise the letter after each position comes from
    // the same loads, shifted by one, and for the round's last position
    // from the byte after the round.
    const __m512i plus_sign = _mm512_set1_epi8('+');
    const __m512i letter_bit = _mm512_set1_epi8(0x10);
    const __m512i s_letter = _mm512_set1_epi8('s');
    for (; at + 128 <= starts; at += 128) {
        const unsigned char* const step = first + at;
        prefetch_ahead(first, at, bytes.size());
        prefetch_ahead(first, at + 64, bytes.size());
        const __m512i low = _mm512_load_si512(step);
        const __m512i high = _mm512_load_si512(step + 64);
        const std::uint64_t plus_low = _mm512_cmpeq_epi8_mask(low, plus_sign);
        const std::uint64_t plus_high = _mm512_cmpeq_epi8_mask(high, plus_sign);
        if ((plus_low | plus_high) == 0) {
            continue;
        }
        const std::uint64_t letters_low =
            _mm512_cmpeq_epi8_mask(_mm512_or_si512(low, letter_bit), s_letter);
        const std::uint64_t letters_high =
            _mm512_cmpeq_epi8_mask(_mm512_or_si512(high, letter_bit), s_letter);
        const std::uint64_t letter_after = (step[128] | 0x10U) == 's' ? 1 : 0;
        const std::uint64_t low_candidates = plus_low & (letters_low >> 1U | letters_high << 63U);
        const std::uint64_t high_candidates =
            plus_high & (letters_high >> 1U | letter_after << 63U);
        if ((low_candidates | high_candidates) != 0) {
            count = markers_at(first, at, low_candidates, out, count);
            count = markers_at(first, at + 64, high_candidates, out, count);
            if (count == out.size()) {
                return count;
            }
        }
    }
    for (; at + 64 <= starts; at += 64) {
        const std::uint64_t mask = candidates(first + at);
        if (mask != 0) {
            count = markers_at(first, at, mask, out, count);
            if (count == out.size()) {
                return count;
            }
        }
    }
    if (count < out.size()) {
        // The last few positions.
        count += find_markers_portable(bytes, at, out.subspan(count));
    }
    return count;
}

bool avx512_supported() noexcept {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("bmi2");
}

}  // namespace quorvane::detail
