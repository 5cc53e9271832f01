// The progress line of a long run: what it says, and when it is due. Plain
// logic, with the time passed in, so that tests can drive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// "1.2 GiB of 4.0 GiB (30%), 310 MB/s": how far a run has come, after
// `elapsed` since it started.
std::string progress_text(std::uint64_t done, std::uint64_t total,
                          std::chrono::steady_clock::duration elapsed);

// What rewrites the progress line in place on a terminal: a carriage
// return, `text`, blanks over what the longer line shown before it
// (`shown` characters) would leave, and a carriage return, so that the
// next line starts over it. "" erases the line. `shown` becomes text's
// length. The text is ASCII, so its bytes are its characters.
std::string progress_overwrite(std::string_view text, std::size_t& shown);

// Decides when the line is shown: only once a run has lasted `delay`, and
// then at most once every `interval`.
class progress_meter {
public:
    static constexpr std::chrono::milliseconds delay{1000};
    static constexpr std::chrono::milliseconds interval{250};

    explicit progress_meter(std::chrono::steady_clock::time_point start) : start_(start) {}

    // The line to show now, if one is due, after `done` of `total` bytes.
    std::optional<std::string> update(std::uint64_t done, std::uint64_t total,
                                      std::chrono::steady_clock::time_point now);

    // Whether a line has been shown, which must be erased.
    [[nodiscard]] bool shown() const { return last_.has_value(); }

private:
    std::chrono::steady_clock::time_point start_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace quorvane
