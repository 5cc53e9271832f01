// Fuzz target: the stream loop. The file is read in chunks of sizes the
// input chooses (from one byte up, in at most about 64 reads of the file),
// one of them putting a read boundary inside a planted piece, in both buffer layouts (reads right
// behind the carried-over bytes, and 64 bytes in, as the tool's page-aligned reads are); the bytes
// past each read hold marker bytes, so a scan that looks past a read finds
// a marker that is not there. The same goes for the views, in windows of a
// size the input chooses, up to one that the input chooses cannot be made;
// the reads must then take over at that window. The scan method is the
// input's choice among those this processor runs. Every result must be the
// reference's.
#include <algorithm>

#include "fuzz_support.h"
#include "stale_bytes.h"

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

// A view of part of the file, followed in memory by marker bytes.
struct fake_view {
    std::vector<unsigned char> storage;
    std::span<unsigned char> part;
    [[nodiscard]] std::span<const unsigned char> bytes() const { return part; }
};

// The markers found through views of `window` bytes, up to the view at
// `refused` (which cannot be made; none where it is past the end), and the
// offset from which the file must then be read. Checks every view, the
// order of the calls and what the progress was told.
std::vector<hit> viewed_scan(const std::string& file, std::size_t window, marker_finder find,
                             std::uint64_t refused, std::uint64_t& read_from) {
    std::vector<hit> hits;
    std::uint64_t next_view = 0;
    std::uint64_t told = 0;
    std::uint64_t checked = 0;  // the window whose view was checked last, plus one
    const auto map = [&](std::uint64_t offset, std::size_t length) {
        if (offset != next_view || offset + length > file.size() ||
            length != std::min<std::uint64_t>(window + marker_length - 1, file.size() - offset)) {
            fail("a view out of order, past the end or of the wrong length");
        }
        std::optional<fake_view> view;
        if (offset / window == refused) {
            return view;
        }
        next_view += window;
        view.emplace();
        view->part = testing::aligned_part(view->storage, length + 2 * marker_length);
        std::memcpy(view->part.data(), file.data() + offset, length);
        testing::fill_past(view->part, view->part.first(length));
        view->part = view->part.first(length);
        return view;
    };
    const auto on_match = [&](std::uint64_t window_start, std::span<const unsigned char> bytes,
                              std::span<const marker_match> found) {
        for (const marker_match& match : found) {
            if (match.offset >= window || match.offset + marker_length > bytes.size()) {
                fail("a viewed marker that starts past its window or ends past its view");
            }
            hits.push_back({window_start + match.offset, kind_of(*match.rule)});
        }
        return std::optional<io_error>{};
    };
    const auto check = [&](const fake_view& view, std::uint64_t end) {
        if (end != next_view - window + view.part.size()) {
            fail("a view checked up to the wrong end");
        }
        checked = next_view;
        return std::optional<io_error>{};
    };
    const auto on_window = [&](std::uint64_t window_start, std::span<const unsigned char> bytes) {
        if (checked != next_view || window_start + window != next_view ||
            bytes.size() !=
                std::min<std::uint64_t>(window + marker_length - 1, file.size() - window_start)) {
            fail("a window told before its check, or with the wrong bytes");
        }
        return std::optional<io_error>{};
    };
    const auto on_viewed = [&](std::uint64_t end) {
        if (end <= told || end > file.size() ||
            end != std::min<std::uint64_t>(next_view, file.size())) {
            fail("progress told out of order or past the end");
        }
        told = end;
    };
    const auto from =
        view_markers(file.size(), window, map, check, on_match, on_window, on_viewed, find);
    const std::uint64_t expected_from = std::min<std::uint64_t>(refused * window, file.size());
    if (from.error || from.value != expected_from || told != from.value) {
        fail("the views did not end at the window that could not be viewed");
    }
    read_from = from.value;
    return hits;
}

std::vector<hit> streamed_scan(const std::string& file, std::size_t chunk, std::size_t read_at,
                               marker_finder find, std::uint64_t start = 0) {
    std::vector<hit> hits;
    std::vector<unsigned char> storage;
    const std::span<unsigned char> buffer = testing::aligned_part(storage, read_at + chunk);
    std::uint64_t next = start;
    const auto read = [&](std::uint64_t offset, std::span<unsigned char> dest) {
        if (offset != next || offset + dest.size() > file.size() || dest.size() > chunk ||
            dest.data() != buffer.data() + read_at) {
            fail("a read out of order, past the end, too long or in the wrong place");
        }
        std::memcpy(dest.data(), file.data() + offset, dest.size());
        testing::fill_past(buffer, dest);
        next += dest.size();
        return std::optional<io_error>{};
    };
    const auto on_match = [&](std::uint64_t offset, const marker_rule& rule) {
        hits.push_back({offset, kind_of(rule)});
        return std::optional<io_error>{};
    };
    if (stream_markers(file.size(), buffer, read_at, read, on_match, find, no_window_end{},
                       start) ||
        next != std::max<std::uint64_t>(start, file.size())) {
        fail("the stream stopped before the end of the file");
    }
    return hits;
}

int one_input(const std::uint8_t* data, std::size_t size) {
    input_reader input(data, size);
    const std::span<const scan_method> methods = scan_methods();
    const scan_method& method = methods[input.take() % methods.size()];
    const std::size_t small_chunk = input.take() % 32 + 1;
    const std::size_t large_chunk = input.take16();
    const unsigned boundary_piece = input.take();
    const std::size_t boundary_inside = input.take() % (marker_length - 1) + 1;
    const std::size_t window = input.take() % 64 + 1;
    const std::uint64_t refused = input.take();  // the view that cannot be made
    std::vector<std::size_t> starts;
    const std::string file = planted_file(input, starts);

    // At most about 64 reads of a file, and no buffer much larger than the
    // file: tiny reads on small files, and the cost of an input bounded.
    const std::size_t fewest = file.size() / 64 + 1;
    std::vector<std::size_t> chunks{std::max(small_chunk, fewest),
                                    std::max(large_chunk % (file.size() + 64) + 1, fewest)};
    if (!starts.empty()) {
        // A read boundary inside the piece planted here.
        chunks.push_back(
            std::max(starts[boundary_piece % starts.size()] + boundary_inside, fewest));
    }
    const std::vector<hit> expected = reference_scan(file);
    for (const std::size_t chunk : chunks) {
        for (const std::size_t read_at : {marker_length - 1, std::size_t{64}}) {
            if (streamed_scan(file, chunk, read_at, method.find) != expected) {
                std::fprintf(stderr, "%s, %zu-byte reads at %zu:\n", method.name.data(), chunk,
                             read_at);
                fail("a streamed scan differs from the reference");
            }
        }
    }
    std::uint64_t start = 0;
    std::vector<hit> found = viewed_scan(file, window, method.find, refused, start);
    const std::vector<hit> streamed =
        streamed_scan(file, chunks.front(), std::size_t{64}, method.find, start);
    found.insert(found.end(), streamed.begin(), streamed.end());
    if (found != expected) {
        std::fprintf(stderr, "%s, %zu-byte views, then %zu-byte reads:\n", method.name.data(),
                     window, chunks.front());
        fail("a scan viewed, then streamed, differs from the reference");
    }
    return 0;
}

}  // namespace

QUORVANE_FUZZ_TARGET(one_input)
