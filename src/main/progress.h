// The progress line of a long run: what it says, and when it is due. Plain
// logic, with the time passed in, so that tests can drive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// No limit on a progress line's length: the terminal's width is unknown.
inline constexpr std::size_t any_length = static_cast<std::size_t>(-1);

// "1.2 GiB of 4.0 GiB (30%), 310 MB/s" (slower than 1 MB/s in kB/s): how
// far a run has come, after `elapsed` since it started. At most `room`
// characters: where the whole line does not fit, the rate is left out,
// then the sizes, and what is left is cut.
std::string progress_text(std::uint64_t done, std::uint64_t total,
                          std::chrono::steady_clock::duration elapsed,
                          std::size_t room = any_length);

// What rewrites the progress line in place on a terminal: a carriage
// return, `text`, blanks over what the longer line shown before it
// (`shown` characters) would leave, and a carriage return, so that the
// next line starts over it. "" erases the line. Nothing past `room`
// characters is written, so that the line never wraps on a terminal that
// has become narrower. `shown` becomes text's length. The text is ASCII, so
// its bytes are its characters.
std::string progress_overwrite(std::string_view text, std::size_t& shown,
                               std::size_t room = any_length);

// Decides when the line is shown: only once a run has lasted `delay`, and
// then at most once every `interval`.
class progress_meter {
public:
    static constexpr std::chrono::milliseconds delay{1000};
    static constexpr std::chrono::milliseconds interval{250};

    explicit progress_meter(std::chrono::steady_clock::time_point start) : start_(start) {}

    // Whether a line is due now.
    [[nodiscard]] bool due(std::chrono::steady_clock::time_point now) const {
        return now - start_ >= delay && (!last_ || now - *last_ >= interval);
    }

    // The line to show now, if one is due, after `done` of `total` bytes,
    // at most `room` characters long.
    std::optional<std::string> update(std::uint64_t done, std::uint64_t total,
                                      std::chrono::steady_clock::time_point now,
                                      std::size_t room = any_length);

    // Whether a line has been shown, which must be erased.
    [[nodiscard]] bool shown() const { return last_.has_value(); }

private:
    std::chrono::steady_clock::time_point start_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace quorvane
