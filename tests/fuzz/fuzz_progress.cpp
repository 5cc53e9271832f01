// Fuzz target: the progress line's text. Whatever the sizes, the elapsed
// time and the room the terminal leaves, the line and what rewrites it in
// place never take more than that room, and a line that fits whole is the
// whole line.
#include <chrono>

#include "fuzz_support.h"
#include "main/progress.h"

namespace {

using namespace quorvane;
using namespace quorvane::fuzz;

int one_input(const std::uint8_t* data, std::size_t size) {
    input_reader input(data, size);
    const std::uint64_t total = input.take64() >> (input.take() % 64);
    const std::uint64_t done =
        total == 0 ? 0 : input.take64() % (total + 1 == 0 ? total : total + 1);
    const std::chrono::steady_clock::duration elapsed(
        static_cast<std::chrono::steady_clock::rep>(input.take64() >> (input.take() % 63 + 1)));
    const std::size_t room = input.take() % 2 == 0 ? input.take() % 64 : any_length;
    std::size_t shown = input.take16();

    const std::string text = progress_text(done, total, elapsed, room);
    if (text.size() > room) {
        fail("a progress line longer than its room");
    }
    const std::string whole = progress_text(done, total, elapsed);
    if (whole.size() <= room && text != whole) {
        fail("a progress line that fits was shortened");
    }
    // The meter gives the same line once a line is due.
    const auto start = std::chrono::steady_clock::time_point{};
    progress_meter meter(start);
    const auto shown_line = meter.update(done, total, start + elapsed, room);
    if (shown_line.has_value() != (elapsed >= progress_meter::delay) ||
        (shown_line && *shown_line != text) || meter.shown() != shown_line.has_value()) {
        fail("the meter did not show the line exactly once it was due");
    }
    const std::string line = progress_overwrite(text, shown, room);
    if (line.size() > (room == any_length ? line.size() : room + 2) || line.front() != '\r' ||
        line.back() != '\r' || shown != text.size()) {
        fail("the rewrite of a progress line goes past its room");
    }
    return 0;
}

}  // namespace

QUORVANE_FUZZ_TARGET(one_input)
