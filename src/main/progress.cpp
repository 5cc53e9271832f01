/*
 * Turns byte counts and elapsed time into the progress line, and into the carriage-return sequence
 * that redraws that line in place. progress_meter::update returns a line only when due() allows
 * it, and records when it did so, which spaces out the next line and makes shown() report a line
 * to erase.
 */
#include "main/progress.h"

#include <algorithm>
#include <array>

namespace quorvane {
namespace {

// `bytes` with one decimal in the largest binary unit it reaches.
std::string size_text(std::uint64_t bytes) {
    constexpr std::array<const char*, 3> units{"KiB", "MiB", "GiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    std::size_t unit = 0;
    std::uint64_t scale = 1024;
    // Stops at GiB, the last unit, so larger sizes show as thousands of GiB; 1572864 bytes stops
    // at MiB, giving tenths 15 and "1.5 MiB".
    while (unit + 1 < units.size() && bytes >= scale * 1024) {
        scale *= 1024;
        ++unit;
    }
    // Tenths, rounded down, so that a size never shows as more than it is.
    const std::uint64_t tenths = bytes * 10 / scale;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[unit];
}

}  // namespace

std::string progress_text(std::uint64_t done, std::uint64_t total,
                          std::chrono::steady_clock::duration elapsed, std::size_t room) {
    // An empty total counts as finished.
    const auto percent = total == 0 ? std::uint64_t{100}
                                    : static_cast<std::uint64_t>(static_cast<double>(done) * 100 /
                                                                 static_cast<double>(total));
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // Bytes per microsecond are megabytes per second; per millisecond,
    // kilobytes per second.
    const std::uint64_t per_micro = micros <= 0 ? 0 : done / static_cast<std::uint64_t>(micros);
    // Below 1 MB/s the rate falls back to kB/s: 500000 bytes in 2000000 µs give 0 bytes per
    // microsecond, so "250 kB/s". When no time has elapsed, it shows "0 MB/s".
    const std::string rate =
        per_micro > 0 || micros <= 0
            ? std::to_string(per_micro) + " MB/s"
            : std::to_string(done * 1000 / static_cast<std::uint64_t>(micros)) + " kB/s";
    const std::string share = std::to_string(percent) + "%";
    std::string line = size_text(done);
    line += " of ";
    line += size_text(total);
    line += " (";
    line += share;
    line += ")";
    const std::size_t without_rate = line.size();
    line += ", ";
    line += rate;
    if (line.size() <= room) {
        return line;
    }
    // Second try: the sizes and percentage alone; failing that, only the percentage, cut to room.
    if (without_rate <= room) {
        line.resize(without_rate);
        return line;
    }
    return share.substr(0, room);
}

std::string progress_overwrite(std::string_view text, std::size_t& shown, std::size_t room) {
    text = text.substr(0, room);
    std::string line = "\r";
    line += text;
    // Only columns up to room can have been drawn, so a 20-character text after a shown line of 30
    // gets 10 blanks, or fewer if room has shrunk.
    const std::size_t blank_to = std::min(shown, room);
    if (text.size() < blank_to) {
        line.append(blank_to - text.size(), ' ');
    }
    line += '\r';
    shown = text.size();
    return line;
}

std::optional<std::string> progress_meter::update(std::uint64_t done, std::uint64_t total,
                                                  std::chrono::steady_clock::time_point now,
                                                  std::size_t room) {
    if (!due(now)) {
        return std::nullopt;
    }
    last_ = now;
    return progress_text(done, total, now - start_, room);
}

}  // namespace quorvane
