#include "demo_patcher.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace quorvane {
namespace {

std::uint64_t& counter_for(patch_counts& counts, marker_kind kind) {
    return kind == marker_kind::command_menu ? counts.command_menu : counts.scoreboard;
}

// Collects the markers of one window as they are found, then, once the
// window is scanned, replaces them in the buffer and writes them back in as
// few writes as merge_distance allows.
class window_writer {
public:
    window_writer(const os_file& file, patch_counts& counts) : file_(file), counts_(counts) {
        // Markers never overlap: a window holds at most one in every
        // marker_length bytes, so the list never grows during the run.
        found_.reserve((read_chunk_size + marker_length - 1) / marker_length + 1);
    }

    std::optional<io_error> add(std::uint64_t offset, const marker_rule& rule) {
        found_.push_back({offset, &rule});
        return std::nullopt;
    }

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
    };

    std::optional<io_error> write_found(std::uint64_t window_start,
                                        std::span<unsigned char> window) {
        // A write past the end would extend the file: make sure, once for
        // the whole window, that its last marker is still there.
        const auto now = file_.size();
        if (now.error || now.value < found_.back().offset + marker_length) {
            return shrank_error("write", now);
        }
        std::size_t next = 0;
        while (next < found_.size()) {
            // One run: markers whose changed bytes follow each other at most
            // merge_distance apart, written from the first changed byte to
            // the last, with the bytes between them as they were read.
            patch_counts run;
            const std::uint64_t first = found_[next].changed();
            std::uint64_t last = first;
            do {
                const found_marker& marker = found_[next];
                last = marker.changed();
                window[static_cast<std::size_t>(last - window_start)] =
                    static_cast<unsigned char>(marker.rule->replacement[marker.rule->changed]);
                ++counter_for(run, marker.rule->kind);
                ++next;
            } while (next < found_.size() && found_[next].changed() - last <= merge_distance);
            const auto bytes = window.subspan(static_cast<std::size_t>(first - window_start),
                                              static_cast<std::size_t>(last - first + 1));
            if (auto error = file_.write_all_at(first, bytes)) {
                return error;  // none of this run's markers counts
            }
            counts_.command_menu += run.command_menu;
            counts_.scoreboard += run.scoreboard;
        }
        return std::nullopt;
    }

    const os_file& file_;
    patch_counts& counts_;
    std::vector<found_marker> found_;
};

std::optional<io_error> replace_markers(const os_file& file, std::uint64_t size,
                                        patch_counts& counts) {
    std::unique_ptr<unsigned char[]> storage;
    std::optional<window_writer> writer;
    const std::size_t buffer_size = read_chunk_size + marker_length - 1;
    try {
        storage = std::make_unique_for_overwrite<unsigned char[]>(buffer_size);
        writer.emplace(file, counts);
    } catch (const std::bad_alloc&) {
        return io_error{std::string("memory allocation failed: ") + std::strerror(ENOMEM)};
    }
    file.advise_sequential();

    const auto read = [&file](std::uint64_t offset, std::span<unsigned char> dest) {
        return file.read_exact_at(offset, dest);
    };
    const auto add = [&writer](std::uint64_t offset, const marker_rule& rule) {
        return writer->add(offset, rule);
    };
    const auto write = [&writer](std::uint64_t window_start, std::span<unsigned char> window) {
        return writer->write(window_start, window);
    };
    return stream_markers(size, std::span(storage.get(), buffer_size), read, add, find_markers,
                          write);
}

}  // namespace

bool demo_patcher::open_demo(const std::string& path) {
    file_ = os_file::open_for_update(path, open_failure_);
    if (file_) {
        size_ = file_->size();
    }
    return file_.has_value();
}

patch_outcome demo_patcher::patch_markers() {
    patch_outcome outcome;
    if (!file_) {
        outcome.error = io_error{"patch failed: no file is open"};
        return outcome;
    }
    outcome.error =
        size_.error ? size_.error : replace_markers(*file_, size_.value, outcome.counts);
    const bool wrote = outcome.counts.command_menu + outcome.counts.scoreboard > 0;
    if (!outcome.error && wrote) {
        outcome.error = file_->sync();
    }
    auto closed = file_->close();
    file_.reset();
    if (!outcome.error) {
        outcome.error = std::move(closed);
    }
    return outcome;
}

}  // namespace quorvane
