// Fuzz target: the window writer, on a file in memory. The file is
// streamed in reads of a size the input chooses, and again through views of
// that size whose markers are written from copies, so that windows and
// merged writes are many, and cut short after a write the input chooses,
// to a size it chooses or inside or just past one of the markers. Every
// write is checked as it comes (inside the file, the last marker it
// replaces still whole there: the size check before every write), every
// hint to start writing back must cover exactly the window's writes, and at
// the end: each starts and ends at a replaced byte, merges no replaced
// bytes farther apart than merge_distance, and writes no page without one;
// the counts are those of the writes, and the file holds exactly its
// writes' bytes.
#include <algorithm>
#include <utility>

#include "demo_patcher/window_writer.h"
#include "fuzz_support.h"
#include "stale_bytes.h"

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

// A file in memory for the window writer: checks each write as it comes,
// logs it, and cuts the file short right after write number `cut_after`.
struct memory_file_state {
    std::string bytes;
    std::size_t cut_after = 0;  // 0: never
    std::size_t cut_to = 0;
    std::vector<std::pair<std::uint64_t, std::size_t>> writes;
    std::vector<std::uint64_t> marker_end;  // for each byte a replacement changes; else 0
    std::vector<int> kind;                  // for each such byte, its marker's kind
    std::size_t hinted_writes = 0;          // writes already covered by a writeback hint
};

class memory_file {
public:
    explicit memory_file(memory_file_state& state) : state_(&state) {}

    [[nodiscard]] io_result<std::uint64_t> size() const {
        return {state_->bytes.size(), std::nullopt};
    }

    [[nodiscard]] std::optional<io_error> write_all_at(std::uint64_t offset,
                                                       std::span<const unsigned char> src) const {
        std::string& bytes = state_->bytes;
        if (src.empty() || offset + src.size() > bytes.size()) {
            fail("an empty write, or one that extends the file");
        }
        const std::uint64_t last = offset + src.size() - 1;
        if (last >= state_->marker_end.size() || state_->marker_end[last] > bytes.size()) {
            fail("a write whose last marker is no longer whole in the file");
        }
        std::memcpy(bytes.data() + offset, src.data(), src.size());
        state_->writes.emplace_back(offset, src.size());
        if (state_->writes.size() == state_->cut_after && state_->cut_to < bytes.size()) {
            bytes.resize(state_->cut_to);
        }
        return std::nullopt;
    }

    // Only the bytes just written may be handed on to the disk: from the
    // start of the window's first write to the end of its last one.
    void start_writeback(std::uint64_t offset, std::uint64_t length) const {
        const auto& writes = state_->writes;
        const std::size_t first = state_->hinted_writes;
        if (first >= writes.size() || writes[first].first != offset ||
            writes.back().first + writes.back().second != offset + length) {
            fail("a writeback hint for other bytes than the window's writes");
        }
        state_->hinted_writes = writes.size();
    }

private:
    memory_file_state* state_;
};

// Patches `file` through the tool's window writer with reads of `chunk`
// bytes, cut to `cut_to` bytes after write `cut_after` (0: never), and
// checks the result against the reference.
// A view of the file in memory as it was when the view was made; zeros past
// its end then, as a mapping gives past the end of a file.
struct memory_view {
    std::vector<unsigned char> copy;
    [[nodiscard]] std::span<const unsigned char> bytes() const { return copy; }
};

// The markers replaced through views of `window` bytes: each window's runs
// copied out of the view and written from the copy, whose bytes outside the
// runs are never the file's. A view is checked against the file's size, as
// the tool checks its own.
std::optional<io_error> viewed_run(memory_file_state& state, const memory_file& memory,
                                   window_writer<memory_file>& writer, std::uint64_t size,
                                   std::size_t window) {
    std::vector<unsigned char> copy_storage(window + marker_length - 1, 0xEE);
    const std::span<unsigned char> copy(copy_storage);
    const auto map = [&](std::uint64_t offset, std::size_t length) {
        std::fill(copy.begin(), copy.end(), static_cast<unsigned char>(0xEE));  // before its runs
        std::optional<memory_view> view(std::in_place);
        view->copy.assign(length, 0);
        if (offset < state.bytes.size()) {
            std::memcpy(view->copy.data(), state.bytes.data() + offset,
                        std::min<std::uint64_t>(length, state.bytes.size() - offset));
        }
        return view;
    };
    const auto check = [&](const memory_view& /*view*/,
                           std::uint64_t end) -> std::optional<io_error> {
        if (state.bytes.size() < end) {
            return shrank_error("read", memory.size());
        }
        return std::nullopt;
    };
    const auto add = [&](std::uint64_t window_start, std::span<const unsigned char> bytes,
                         std::span<const marker_match> found) {
        return writer.add_copied(window_start, bytes, copy, found);
    };
    const auto write = [&](std::uint64_t window_start, std::span<const unsigned char> /*bytes*/) {
        return writer.write(window_start, copy);
    };
    const auto viewed = view_markers(size, window, map, check, add, write, [](std::uint64_t) {});
    if (!viewed.error && viewed.value != size) {
        fail("the views stopped short of the end");
    }
    return viewed.error;
}

void check_write_path(const std::string& file, const std::vector<hit>& expected, std::size_t chunk,
                      std::size_t cut_after, std::size_t cut_to, bool viewed) {
    constexpr std::uint64_t page = 4096;
    std::string finished = file;
    memory_file_state state{file,
                            cut_after,
                            cut_to,
                            {},
                            std::vector<std::uint64_t>(file.size()),
                            std::vector<int>(file.size())};
    for (const hit& h : expected) {
        const marker_rule& rule = marker_table[static_cast<std::size_t>(h.kind)];
        finished[h.offset + rule.changed] = rule.replacement[rule.changed];
        state.marker_end[h.offset + rule.changed] = h.offset + marker_length;
        state.kind[h.offset + rule.changed] = h.kind;
    }
    const memory_file memory(state);
    patch_counts counts;
    constexpr std::size_t read_at = 64;
    window_writer<memory_file> writer(memory, counts, chunk + marker_length - 1);
    std::vector<unsigned char> storage;
    const std::span<unsigned char> buffer = testing::aligned_part(storage, read_at + chunk);
    const auto read = [&](std::uint64_t offset,
                          std::span<unsigned char> dest) -> std::optional<io_error> {
        if (offset + dest.size() > state.bytes.size()) {
            return shrank_error("read", memory.size());
        }
        std::memcpy(dest.data(), state.bytes.data() + offset, dest.size());
        return std::nullopt;
    };
    const auto add = [&](std::uint64_t window_start, std::span<unsigned char> window,
                         std::span<const marker_match> found) {
        return writer.add(window_start, window, found);
    };
    const auto write = [&](std::uint64_t window_start, std::span<unsigned char> window) {
        return writer.write(window_start, window);
    };
    const auto error =
        viewed ? viewed_run(state, memory, writer, file.size(), chunk)
               : stream_markers(file.size(), buffer, read_at, read, add, find_markers, write);

    // Every write starts and ends at a replaced byte, has no two replaced
    // bytes in a row more than merge_distance apart, and no page without one.
    std::uint64_t command_menu = 0;
    std::uint64_t scoreboard = 0;
    std::uint64_t previous_end = 0;
    for (const auto& [offset, length] : state.writes) {
        if (offset < previous_end) {
            fail("writes out of order or overlapping");
        }
        previous_end = offset + length;
        std::uint64_t last_changed = offset;
        std::uint64_t page_seen = offset / page;
        bool page_has_change = false;
        for (std::uint64_t i = offset; i < offset + length; ++i) {
            if (i / page != page_seen) {
                if (!page_has_change) {
                    fail("a written page holds no replaced byte");
                }
                page_seen = i / page;
                page_has_change = false;
            }
            if (state.marker_end[i] == 0) {
                continue;
            }
            if (i - last_changed > merge_distance) {
                fail("replaced bytes merged across more than merge_distance");
            }
            last_changed = i;
            page_has_change = true;
            ++(state.kind[i] == 0 ? command_menu : scoreboard);
        }
        if (!page_has_change || state.marker_end[offset] == 0 ||
            state.marker_end[offset + length - 1] == 0) {
            fail("a write that does not start and end at a replaced byte");
        }
    }
    if (counts.command_menu != command_menu || counts.scoreboard != scoreboard) {
        fail("the counts are not those of the writes made");
    }
    // The file: replaced bytes where a write put them, the rest as it was.
    std::string expected_now = file;
    for (const auto& [offset, length] : state.writes) {
        expected_now.replace(offset, length, finished, offset, length);
    }
    expected_now.resize(state.bytes.size());
    if (state.bytes != expected_now) {
        fail("the file differs from its writes");
    }
    if (!error &&
        (state.bytes.size() < file.size() ? state.bytes != finished.substr(0, state.bytes.size())
                                          : state.bytes != finished)) {
        fail("a run without an error left a marker unreplaced");
    }
    if (!error && (command_menu + scoreboard) != expected.size()) {
        fail("a run without an error did not count every marker");
    }
}

int one_input(const std::uint8_t* data, std::size_t size) {
    input_reader input(data, size);
    // Reads of up to 12 KiB: a window then holds replaced bytes farther
    // apart than merge_distance, and so several writes.
    const std::size_t chunk = input.take16() % 12288 + 1;
    const unsigned cut_after = input.take() % 8;
    const unsigned cut_fraction = input.take();
    const unsigned cut_marker = input.take();
    const auto cut_inside = static_cast<unsigned>(input.take() % (marker_length + 1));
    std::vector<std::size_t> starts;
    const std::string file = planted_file(input, starts);

    const std::vector<hit> expected = reference_scan(file);
    for (const bool viewed : {false, true}) {
        check_write_path(file, expected, chunk, 0, 0, viewed);
        check_write_path(file, expected, chunk, cut_after, file.size() * cut_fraction / 256,
                         viewed);
        if (!expected.empty()) {
            // Cut inside or just past a marker: the writes after the cut must
            // see it, whichever of their markers it falls behind.
            check_write_path(file, expected, chunk, cut_after,
                             expected[cut_marker % expected.size()].offset + cut_inside, viewed);
        }
    }
    return 0;
}

}  // namespace

QUORVANE_FUZZ_TARGET(one_input)
