// Writes back the replacements of one scanned window at a time, in as few
// writes as merge_distance allows. Kept apart from the file layer so that
// tests and the fuzzer can drive it on a file in memory: `File` needs
//   io_result<std::uint64_t> size() const;
//   std::optional<io_error> write_all_at(std::uint64_t, std::span<const unsigned char>) const;
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/io_error.h"
#include "demo_patcher/file/os_file.h"
#include "demo_patcher/scan/marker_scan.h"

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

// Replaces the markers of one window as they are found, in the window's
// bytes (add) or in a copy of their runs (add_copied), and gathers them
// into runs; once the window is scanned,
// writes the runs back (write). Right before every write, and once more
// after the window's last one, it checks that the file still holds the
// whole last marker of the write: a write past the end would extend a file
// that another program cut short, so the run stops instead.
template <class File>
class window_writer {
public:
    // `window_capacity`: the most bytes a window can hold.
    window_writer(const File& file, patch_counts& counts, std::size_t window_capacity)
        : file_(file), counts_(counts) {
        // Runs are more than merge_distance apart, so the list never grows
        // during the run.
        runs_.reserve(window_capacity / (merge_distance + 1) + 1);
    }

    // Markers found in the window, which starts at file offset
    // `window_start`: each has its byte replaced there and then, while the
    // scan has it in the cache, and joins the window's last run or starts
    // one.
    std::optional<io_error> add(std::uint64_t window_start, std::span<unsigned char> window,
                                std::span<const marker_match> found) {
        if (!found.empty()) {
            add_found(window_start, window, window, found);
        }
        return std::nullopt;
    }

    // The same for a window that cannot be changed (a read-only view):
    // the bytes of each run, from its first replaced byte to its last, are
    // copied from `window` to the same offsets in `copy` (at least as long)
    // and replaced there; write() is then given `copy`. The bytes between
    // two runs are not copied.
    std::optional<io_error> add_copied(std::uint64_t window_start,
                                       std::span<const unsigned char> window,
                                       std::span<unsigned char> copy,
                                       std::span<const marker_match> found) {
        if (!found.empty()) {
            add_found(window_start, window, copy.first(window.size()), found);
        }
        return std::nullopt;
    }

    // Writes the window's runs; counts_ grows by the markers of those whose
    // write succeeded. On an error nothing further is written. Once all are
    // written, the file is asked to start putting them on the disk while
    // the next windows are scanned, rather than all at the sync: on a file
    // with many markers the run then ends about when the disk is done.
    std::optional<io_error> write(std::uint64_t window_start, std::span<unsigned char> window) {
        if (runs_.empty()) {
            return std::nullopt;
        }
        auto error = write_runs(window_start, window);
        if (!error) {
            const std::uint64_t first = runs_.front().first;
            file_.start_writeback(first, last_write_end_ - first);
        }
        runs_.clear();
        return error;
    }

private:
    // Out of line, so that the loop has the registers to itself. `target`
    // is `source` itself, or the copy that add_copied fills.
    __attribute__((noinline)) void add_found(std::uint64_t window_start,
                                             std::span<const unsigned char> source,
                                             std::span<unsigned char> target,
                                             std::span<const marker_match> found) {
        const bool copying = source.data() != target.data();
        // The open run is kept in locals: in a file dense with markers much
        // of the run is spent in this loop, and the stores into the window
        // could alias anything kept in memory.
        pending_run run{};
        // Where the open run's bytes still have to be copied from, relative
        // to the window: one copy for each run's stretch in this batch.
        std::size_t copy_from = copied_to_;
        if (!runs_.empty()) {
            run = runs_.back();
            runs_.pop_back();
        } else {
            // Opens a run at the first marker.
            run.last = window_start + found.front().offset - (merge_distance + 1);
        }
        for (const marker_match& match : found) {
            const marker_rule& rule = *match.rule;
            const std::size_t changed_at = match.offset + rule.changed;
            if (!copying) {
                target[changed_at] = static_cast<unsigned char>(rule.replacement[rule.changed]);
            }
            const std::uint64_t changed = window_start + changed_at;
            if (changed - run.last > merge_distance) {
                if (run.markers != 0) {
                    copy_stretch(source, target, copy_from, run.last - window_start + 1);
                    runs_.push_back(run);
                }
                run = pending_run{changed, changed, 0, 0, 0};
                copy_from = changed_at;
            }
            run.last = changed;
            run.end = window_start + match.offset + marker_length;
            ++run.markers;
            run.scoreboard += rule.kind == marker_kind::scoreboard ? 1U : 0U;
        }
        runs_.push_back(run);
        if (copying) {
            copied_to_ = static_cast<std::size_t>(run.last - window_start + 1);
            copy_stretch(source, target, copy_from, copied_to_);
            for (const marker_match& match : found) {
                const marker_rule& rule = *match.rule;
                target[match.offset + rule.changed] =
                    static_cast<unsigned char>(rule.replacement[rule.changed]);
            }
        }
    }

    // Copies source's bytes from `from` up to `to` into target, where they
    // are two spans.
    static void copy_stretch(std::span<const unsigned char> source, std::span<unsigned char> target,
                             std::size_t from, std::uint64_t to) {
        if (source.data() != target.data() && to > from) {
            std::memcpy(target.data() + from, source.data() + from,
                        static_cast<std::size_t>(to) - from);
        }
    }

    // Markers whose replaced bytes follow each other at most merge_distance
    // apart: one write, from the first replaced byte to the last, with the
    // bytes between them as they were read.
    struct pending_run {
        std::uint64_t first;       // file offset of the first replaced byte
        std::uint64_t last;        // and of the last
        std::uint64_t end;         // where the last marker ends
        std::uint64_t markers;     // how many
        std::uint64_t scoreboard;  // how many of them are "+showscores"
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

    std::optional<io_error> write_runs(std::uint64_t window_start,
                                       std::span<const unsigned char> window) {
        for (const pending_run& run : runs_) {
            if (auto error = check_size(run.end)) {
                return error;
            }
            const auto bytes = window.subspan(static_cast<std::size_t>(run.first - window_start),
                                              static_cast<std::size_t>(run.last - run.first + 1));
            if (auto error = file_.write_all_at(run.first, bytes)) {
                return error;  // none of this run's markers counts
            }
            last_write_end_ = run.first + bytes.size();
            counts_.command_menu += run.markers - run.scoreboard;
            counts_.scoreboard += run.scoreboard;
        }
        // Cut right after the last write: stop here rather than at the next
        // read, before anything else is written.
        return check_size(runs_.back().end);
    }

    const File& file_;
    patch_counts& counts_;
    std::vector<pending_run> runs_;
    std::uint64_t last_write_end_ = 0;  // 0: nothing written yet
    std::size_t copied_to_ = 0;         // add_copied: the open run is copied up to here
};

}  // namespace quorvane
