// The portable scan method (memchr to each "+", then rule_at's comparisons)
// and the choice among the methods: scan_methods() lists those that this
// build has and this processor runs, fastest first, and find_markers uses
// the first. A new method goes into available_methods() in its place by
// speed.
#include "demo_patcher/scan/marker_scan.h"

#include <vector>

#include "demo_patcher/scan/marker_scan_detail.h"

namespace quorvane {
namespace detail {

std::size_t find_markers_portable(std::span<const unsigned char> bytes, std::size_t from,
                                  std::span<marker_match> out) noexcept {
    // Only positions whose whole marker fits are examined.
    if (bytes.size() < marker_length || from > bytes.size() - marker_length) {
        return 0;
    }
    const unsigned char* const first = bytes.data();
    const unsigned char* const stop = first + (bytes.size() - marker_length + 1);
    const unsigned char* at = first + from;
    std::size_t count = 0;
    while (at < stop && count < out.size()) {
        const auto* plus = static_cast<const unsigned char*>(
            std::memchr(at, '+', static_cast<std::size_t>(stop - at)));
        if (plus == nullptr) {
            break;
        }
        if (const marker_rule* rule = rule_at(plus)) {
            out[count++] = marker_match{static_cast<std::size_t>(plus - first), rule};
        }
        at = plus + 1;
    }
    return count;
}

}  // namespace detail

namespace {

std::vector<scan_method> available_methods() {
    std::vector<scan_method> methods;
#ifdef QUORVANE_HAVE_AVX512_SCAN
    if (detail::avx512_supported()) {
        methods.push_back({"avx512", detail::find_markers_avx512});
    }
#endif
#ifdef QUORVANE_HAVE_AVX2_SCAN
    if (detail::avx2_supported()) {
        methods.push_back({"avx2", detail::find_markers_avx2});
    }
#endif
    methods.push_back({"portable", detail::find_markers_portable});
    return methods;
}

}  // namespace

std::span<const scan_method> scan_methods() noexcept {
    static const std::vector<scan_method> methods = available_methods();
    return methods;
}

std::size_t find_markers(std::span<const unsigned char> bytes, std::size_t from,
                         std::span<marker_match> out) noexcept {
    static const marker_finder fastest = scan_methods().front().find;
    return fastest(bytes, from, out);
}

}  // namespace quorvane
