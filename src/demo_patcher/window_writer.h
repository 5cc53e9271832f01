// Writes back the replacements of one scanned window at a time, in as few
// writes as merge_distance allows. Kept apart from the file layer so that
// tests and the fuzzer can drive it on a file in memory: `File` needs
//   io_result<std::uint64_t> size() const;
//   std::optional<io_error> write_all_at(std::uint64_t, std::span<const unsigned char>) const;
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io_error.h"
#include "marker_scan.h"
#include "os_file.h"

namespace quorvane {

struct patch_counts {
    std::uint64_t command_menu = 0;  // "+commandmen" replaced
    std::uint64_t scoreboard = 0;    // "+showscores" replaced
};

// Replacements are written a window at a time, once the window is scanned.
// Two replaced bytes at most this far apart lie in one memory page or in two
// adjacent ones (for pages of 4 KiB or any multiple of it), so every byte
// between them lies in a page that is written anyway: one write covers both,
// the bytes between them as they were read. Replaced bytes farther apart get
// writes of their own, so no page without a replaced byte is ever written.
inline constexpr std::uint64_t merge_distance = 4096;

// Collects the markers of one window as they are found (add), then, once
// the window is scanned, replaces them in the window's bytes and writes
// them back (write). Right before every write, and once more after the
// window's last one, it checks that the file still holds the whole last
// marker of the write: a write past the end would extend a file that
// another program cut short, so the run stops instead.
template <class File>
class window_writer {
public:
    // `window_capacity`: the most bytes a window can hold.
    window_writer(const File& file, patch_counts& counts, std::size_t window_capacity)
        : file_(file), counts_(counts) {
        // Markers never overlap: a window holds at most one in every
        // marker_length bytes, so the list never grows during the run.
        found_.reserve(window_capacity / marker_length + 1);
    }

    std::optional<io_error> add(std::uint64_t offset, const marker_rule& rule) {
        found_.push_back({offset, &rule});
        return std::nullopt;
    }

    // Writes the window's replacements; counts_ grows by those whose write
    // succeeded. On an error nothing further is written.
    std::optional<io_error> write(std::uint64_t window_start, std::span<unsigned char> window) {
        if (found_.empty()) {
            return std::nullopt;
        }
        auto error = write_found(window_start, window);
        found_.clear();
        return error;
    }

private:
    struct found_marker {
        std::uint64_t offset;  // in the file
        const marker_rule* rule;

        [[nodiscard]] std::uint64_t changed() const { return offset + rule->changed; }
        [[nodiscard]] std::uint64_t end() const { return offset + marker_length; }
    };

    // An error unless the file still reaches `end`. A file that ends just
    // where this run's last write ended may have been cut shorter, between
    // the check before that write and the write, and lengthened again by
    // it: its size is then not presented as the size it was cut to.
    [[nodiscard]] std::optional<io_error> check_size(std::uint64_t end) const {
        const auto now = file_.size();
        if (now.error || now.value >= end) {
            return now.error;
        }
        if (last_write_end_ != 0 && now.value == last_write_end_) {
            return io_error{
                "write failed: the file was cut short during the run, and a write "
                "of this run may have lengthened it again, to its present " +
                std::to_string(now.value) + " bytes"};
        }
        return shrank_error("write", now);
    }

    std::optional<io_error> write_found(std::uint64_t window_start,
                                        std::span<unsigned char> window) {
        std::size_t next = 0;
        while (next < found_.size()) {
            // One run: markers whose changed bytes follow each other at most
            // merge_distance apart, written from the first changed byte to
            // the last, with the bytes between them as they were read.
            patch_counts run;
            const std::uint64_t first = found_[next].changed();
            std::size_t last = next;
            do {
                const found_marker& marker = found_[next];
                window[static_cast<std::size_t>(marker.changed() - window_start)] =
                    static_cast<unsigned char>(marker.rule->replacement[marker.rule->changed]);
                ++counter_for(run, marker.rule->kind);
                last = next++;
            } while (next < found_.size() &&
                     found_[next].changed() - found_[last].changed() <= merge_distance);
            if (auto error = check_size(found_[last].end())) {
                return error;
            }
            const auto bytes =
                window.subspan(static_cast<std::size_t>(first - window_start),
                               static_cast<std::size_t>(found_[last].changed() - first + 1));
            if (auto error = file_.write_all_at(first, bytes)) {
                return error;  // none of this run's markers counts
            }
            last_write_end_ = first + bytes.size();
            counts_.command_menu += run.command_menu;
            counts_.scoreboard += run.scoreboard;
        }
        // Cut right after the last write: stop here rather than at the next
        // read, before anything else is written.
        return check_size(found_.back().end());
    }

    static std::uint64_t& counter_for(patch_counts& counts, marker_kind kind) {
        return kind == marker_kind::command_menu ? counts.command_menu : counts.scoreboard;
    }

    const File& file_;
    patch_counts& counts_;
    std::vector<found_marker> found_;
    std::uint64_t last_write_end_ = 0;  // 0: nothing written yet
};

}  // namespace quorvane
