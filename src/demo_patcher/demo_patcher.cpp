// One run over an open demo, in this order: a window writer; a hint that
// the file is read once, start to end; then, on the views path, the views
// (view_markers) from the file's start, each window's markers replaced in
// a copy of their runs (window_writer::add_copied) and written once the
// view is checked; from the first window that cannot be viewed, or from
// the start on the reads path, the stream loop, through a read buffer whose
// reads land at an aligned address (read_alignment, read_chunk_size()),
// each batch of markers replaced in the buffer as it is found
// (window_writer::add) and the window's runs written once it is scanned
// (window_writer::write); a sync when anything was written; the close,
// whose error counts only when nothing failed before it. The progress
// callback is told after each view and after each read.
#include "demo_patcher/demo_patcher.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "demo_patcher/archive_signature.h"
#include "demo_patcher/file/read_size.h"

namespace quorvane {

namespace {

// What the kernel reports, asked once per run. (Unused by a build that
// fixes both the read size and the reads.)
[[maybe_unused]] const std::optional<kernel_mitigations>& kernel_report() {
    static const std::optional<kernel_mitigations> report = reported_mitigations();
    return report;
}

}  // namespace

std::size_t read_chunk_size() {
#ifdef QUORVANE_READ_CHUNK_KIB
    static_assert(QUORVANE_READ_CHUNK_KIB % (read_alignment / 1024) == 0);
    return std::size_t{QUORVANE_READ_CHUNK_KIB} * 1024;
#else
    static const std::size_t size = read_size_for(kernel_report());
    return size;
#endif
}

read_path chosen_read_path() {
#if defined(QUORVANE_NO_VIEWS) || defined(_WIN32)
    return read_path::reads;
#else
    static const read_path path =
        views_pay_off(kernel_report()) ? read_path::views : read_path::reads;
    return path;
#endif
}

namespace {

// The read buffer: read_alignment bytes for the carried-over bytes, then
// read_chunk_size() bytes for each read, starting at an aligned address.
struct aligned_delete {
    void operator()(unsigned char* bytes) const noexcept {
        ::operator delete (bytes, std::align_val_t{read_alignment});
    }
};
using aligned_buffer = std::unique_ptr<unsigned char, aligned_delete>;

// `size` bytes at an address that is a multiple of read_alignment, or none
// where the memory cannot be had.
aligned_buffer allocate_aligned(std::size_t size) {
    return aligned_buffer(static_cast<unsigned char*>(
        ::operator new (size, std::align_val_t{read_alignment}, std::nothrow)));
}

io_error out_of_memory() {
    return io_error{std::string("memory allocation failed: ") + std::strerror(ENOMEM)};
}

std::optional<io_error> replace_markers(const os_file& file, std::uint64_t size,
                                        patch_counts& counts,
                                        const demo_patcher::progress_callback& on_read,
                                        read_path path) {
    static_assert(read_alignment >= marker_length - 1);
    const std::size_t chunk_size = read_chunk_size();
    std::optional<window_writer<os_file>> writer;
    try {
        writer.emplace(file, counts, std::max(chunk_size, mapped_window) + marker_length - 1);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
    file.advise_sequential();

    std::uint64_t read_from = 0;
    if (path == read_path::views) {
        // The runs of a window's markers are copied out of its view, which
        // cannot be written, and replaced and written from the copy: in a
        // file without markers nothing is copied at all.
        const std::size_t copy_size = mapped_window + marker_length - 1;
        const aligned_buffer copy_storage = allocate_aligned(copy_size);
        if (!copy_storage) {
            return out_of_memory();
        }
        const std::span<unsigned char> copy(copy_storage.get(), copy_size);
        const auto viewed = view_markers(
            size, mapped_window,
            [&file](std::uint64_t offset, std::size_t length) {
                return file.map_for_reading(offset, length);
            },
            [&file](const mapped_view& view, std::uint64_t end) {
                return file.check_view(view, end);
            },
            [&writer, copy](std::uint64_t window_start, std::span<const unsigned char> window,
                            std::span<const marker_match> found) {
                return writer->add_copied(window_start, window, copy, found);
            },
            [&writer, copy](std::uint64_t window_start, std::span<const unsigned char> /*window*/) {
                return writer->write(window_start, copy);
            },
            [&on_read, size](std::uint64_t end) {
                if (on_read) {
                    on_read(end, size);
                }
            });
        if (viewed.error) {
            return viewed.error;
        }
        read_from = viewed.value;
    }
    if (read_from >= size) {
        return std::nullopt;
    }

    const std::size_t read_at = read_alignment;
    const std::size_t buffer_size = read_at + chunk_size;
    const aligned_buffer storage = allocate_aligned(buffer_size);
    if (!storage) {
        return out_of_memory();
    }
    const auto read = [&file, &on_read, size](std::uint64_t offset, std::span<unsigned char> dest) {
        auto error = file.read_exact_at(offset, dest);
        if (!error && on_read) {
            on_read(offset + dest.size(), size);
        }
        return error;
    };
    const auto add = [&writer](std::uint64_t window_start, std::span<unsigned char> window,
                               std::span<const marker_match> found) {
        return writer->add(window_start, window, found);
    };
    const auto write = [&writer](std::uint64_t window_start, std::span<unsigned char> window) {
        return writer->write(window_start, window);
    };
    return stream_markers(size, std::span(storage.get(), buffer_size), read_at, read, add,
                          find_markers, write, read_from);
}

}  // namespace

bool demo_patcher::open_demo(const std::string& path) {
    file_ = os_file::open_for_update(path, open_failure_);
    if (!file_) {
        return false;
    }
    auto size = file_->size();
    size_ = size.value;
    deferred_error_ = std::move(size.error);
    if (deferred_error_) {
        return true;  // the patch reports it
    }
    // An archive or a compressed file is refused before anything is written:
    // patching one would damage it (archive_signature.h). Where its first
    // or last bytes cannot be read, nothing is read or written after them
    // either: the patch reports that read's error.
    // One buffer serves both looks: the first bytes, then, where they tell
    // nothing, the last bytes over them (a zip is told from its end too: at
    // most 64 KiB and 22). Aligned as every read is (read_alignment), and on
    // the heap rather than on a stack that a limit (`ulimit -s`) may have
    // made small. A file no longer than its first bytes has given them all;
    // a failed read of the last bytes is the patch's to report, as one of
    // the first.
    const auto last_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(size_, zip_end_search_size));
    const aligned_buffer looked_at = allocate_aligned(std::max(archive_header_size, last_size));
    if (!looked_at) {
        deferred_error_ = out_of_memory();
        return true;
    }
    std::span<unsigned char> bytes(
        looked_at.get(),
        static_cast<std::size_t>(std::min<std::uint64_t>(size_, archive_header_size)));
    deferred_error_ = file_->read_exact_at(0, bytes);
    if (deferred_error_) {
        return true;
    }
    std::optional<archive_kind> kind = archive_kind_of(bytes);
    if (!kind) {
        if (size_ > bytes.size()) {
            bytes = std::span(looked_at.get(), last_size);
            deferred_error_ = file_->read_exact_at(size_ - last_size, bytes);
            if (deferred_error_) {
                return true;
            }
        }
        kind = archive_kind_from_end(bytes, size_);
    }
    if (kind) {
        open_failure_ = archive_refusal(*kind);
        (void)file_->close();  // nothing was written
        file_.reset();
        return false;
    }
    return true;
}

patch_outcome demo_patcher::patch_markers(const progress_callback& on_read) {
    patch_outcome outcome;
    if (!file_) {
        outcome.error = io_error{"patch failed: no file is open"};
        return outcome;
    }
    outcome.error = deferred_error_ ? deferred_error_
                                    : replace_markers(*file_, size_, outcome.counts, on_read,
                                                      chosen_read_path());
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
