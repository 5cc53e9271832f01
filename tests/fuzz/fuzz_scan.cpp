// Fuzz target: every scan method this processor runs, on whole buffers,
// against the plain reference. The buffer is a heap block of exactly the
// file's size, so a method that reads past its end trips the address
// sanitizer. The input chooses the batch size (from 1, which restarts the
// search after every marker, to 64, the tool's own) and where the search
// starts.
#include <algorithm>
#include <memory>

#include "fuzz_support.h"

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

std::vector<hit> whole_scan(std::span<const unsigned char> bytes, std::size_t from,
                            std::size_t batch, marker_finder find) {
    std::vector<hit> hits;
    std::array<marker_match, 64> storage{};
    const std::span<marker_match> out = std::span(storage).first(batch);
    for (;;) {
        const std::size_t count = find(bytes, from, out);
        if (count > out.size()) {
            fail("a scan method stored more markers than it was given room for");
        }
        for (std::size_t i = 0; i < count; ++i) {
            hits.push_back({out[i].offset, kind_of(*out[i].rule)});
        }
        if (count < out.size()) {
            return hits;
        }
        from = out.back().offset + 1;
    }
}

int one_input(const std::uint8_t* data, std::size_t size) {
    input_reader input(data, size);
    const std::size_t batch = input.take() % 64 + 1;
    const std::size_t from_choice = input.take16();
    std::vector<std::size_t> starts;
    const std::string file = planted_file(input, starts);
    const std::size_t from = file.empty() ? 0 : from_choice % (file.size() + 1);

    const auto exact = std::make_unique<unsigned char[]>(file.size());
    std::memcpy(exact.get(), file.data(), file.size());
    const std::span<const unsigned char> bytes(exact.get(), file.size());

    std::vector<hit> expected = reference_scan(file);
    std::erase_if(expected, [from](const hit& h) { return h.offset < from; });
    for (const scan_method& method : scan_methods()) {
        if (whole_scan(bytes, from, batch, method.find) != expected) {
            std::fprintf(stderr, "%s, batches of %zu from %zu:\n", method.name.data(), batch, from);
            fail("a whole-buffer scan differs from the reference");
        }
    }
    return 0;
}

}  // namespace

QUORVANE_FUZZ_TARGET(one_input)
