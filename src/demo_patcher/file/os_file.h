// The file operations the patcher needs, one implementation per operating
// system (chosen by the build). Sizes and offsets are 64-bit everywhere.
//
// The rule of this folder (file/): the only code of demo_patcher that
// calls the kernel, one file per system, and each system error turned into
// an io_error here; it includes nothing of the scan or the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/io_error.h"

namespace quorvane {

// Bytes of a file mapped into memory for reading, from a page boundary.
// Unmapped by the destructor; move-only. At most one exists at a time.
//
// Where some of them cannot be read while they are looked at (another
// program cut the file short under the view, or the disk failed to give a
// page), the system would end the process with a signal: here the pages
// from the one that failed to the view's end read as zeros instead, and
// lost() says so. Whoever reads a view asks lost() before trusting what
// it read.
class mapped_view {
public:
    mapped_view(void* address, std::size_t length) noexcept;
    mapped_view(mapped_view&& other) noexcept;
    mapped_view& operator=(mapped_view&& other) = delete;
    mapped_view(const mapped_view&) = delete;
    mapped_view& operator=(const mapped_view&) = delete;
    ~mapped_view();

    [[nodiscard]] std::span<const unsigned char> bytes() const noexcept {
        return {static_cast<const unsigned char*>(address_), length_};
    }
    [[nodiscard]] bool lost() const noexcept;

private:
    void* address_ = nullptr;
    std::size_t length_ = 0;
};

// An open regular file, for reading and writing. Move-only; the destructor
// closes it quietly, close() closes it and reports what went wrong.
class os_file {
public:
    // Opens an existing regular file for update without creating,
    // truncating or locking it. Anything else (a directory, a FIFO, a
    // device) is refused at once, without blocking, and so is a file that
    // nobody may write or that another program has open for writing, where
    // the system can tell. Where the file cannot be opened, `reason` says
    // why, e.g. "Permission denied".
    static std::optional<os_file> open_for_update(const std::string& path, std::string& reason);

    os_file(os_file&& other) noexcept;
    os_file& operator=(os_file&& other) noexcept;
    os_file(const os_file&) = delete;
    os_file& operator=(const os_file&) = delete;
    ~os_file();

    // The current size of the file.
    [[nodiscard]] io_result<std::uint64_t> size() const;

    // Hints that the file will be read once, from start to end.
    void advise_sequential() const noexcept;

    // Fills `dest` with the bytes at `offset`, however many reads it takes.
    // A file that ends before `dest` is full is an error.
    [[nodiscard]] std::optional<io_error> read_exact_at(std::uint64_t offset,
                                                        std::span<unsigned char> dest) const;

    // The `length` bytes at `offset`, a multiple of map_alignment, mapped
    // for reading and read in; nothing where the system cannot map them or
    // cannot read one of their pages (the read of those bytes then gives
    // its reason), and on Windows never: a page that cannot be read there
    // raises an exception that a build without structured exception
    // handling cannot turn into an error, so Windows reads every byte with
    // read_exact_at. Reading a file through a view saves the copy into a
    // buffer that a read makes.
    [[nodiscard]] std::optional<mapped_view> map_for_reading(std::uint64_t offset,
                                                             std::size_t length) const;

    // Whether the bytes that `view` gave, up to file offset `end`, were the
    // file's: an error if the file now ends before `end` (a cut within the
    // view's last page leaves zeros there rather than a page that cannot be
    // read, and only the size tells) or a page of the view was lost.
    [[nodiscard]] std::optional<io_error> check_view(const mapped_view& view,
                                                     std::uint64_t end) const;

    // Writes all of `src` at `offset`, however many writes it takes.
    [[nodiscard]] std::optional<io_error> write_all_at(std::uint64_t offset,
                                                       std::span<const unsigned char> src) const;

    // Asks the system to start writing the bytes at `offset` to the storage
    // device now, without waiting: the sync at the end then finds less left
    // to write. Only a hint: where it is not available it does nothing, and
    // any failure to store the bytes is reported by the sync.
    void start_writeback(std::uint64_t offset, std::uint64_t length) const noexcept;

    // Waits until the written data has reached the storage device, so that
    // a failure to store it is reported here rather than lost.
    [[nodiscard]] std::optional<io_error> sync() const;

    // Closes the file; it is closed afterwards even if this reports an error.
    [[nodiscard]] std::optional<io_error> close();

private:
    explicit os_file(std::intptr_t handle) noexcept : handle_(handle) {}

    static constexpr std::intptr_t no_handle = -1;
    std::intptr_t handle_ = no_handle;  // a descriptor or a system handle
};

// Offsets of views are multiples of this: a multiple of the page size on
// every system the tool runs on (4, 16 or 64 KiB).
inline constexpr std::size_t map_alignment = std::size_t{1} << 20;

// Why a directory, a FIFO or a device is refused.
inline constexpr std::string_view not_a_regular_file = "not a regular file";

// Why a file that nobody may write is refused, also for the superuser,
// whom the system would let write it (POSIX).
inline constexpr std::string_view read_only_file =
    "read-only file (no write permission for anyone)";

// Why a file that another program is still writing (a game recording the
// demo) is refused (POSIX; Windows gives its own reason).
inline constexpr std::string_view written_elsewhere = "another program has it open for writing";

// Why the open is refused when the path came to name another file between
// the checks and the open.
inline constexpr std::string_view replaced_during_open =
    "the file was replaced while it was opened";

// The error for a file that another program cut short during the run,
// `now` being what its size is now (or the error in asking for it).
inline io_error shrank_error(std::string_view operation, const io_result<std::uint64_t>& now) {
    if (now.error) {
        return *now.error;
    }
    std::string text(operation);
    text += " failed: the file shrank to ";
    text += std::to_string(now.value);
    text += " bytes during the run";
    return io_error{std::move(text)};
}

// The error for a read from `start` that met the end of the file at
// `ended_at`, short of `needed`, the end of the bytes it was asked for
// (within the size taken at the open), `now` being the file's size asked
// anew (or the error in asking for it). Below `needed`, the file was cut
// short during the run; otherwise it still claims those bytes and yet gave
// none at `ended_at` (a file system whose data ends before the size it
// reports), which is said as it is: its size did not change. Where the read
// got bytes up to `ended_at`, that is where the file ended; where it got
// none at all, only that it gave none there is known.
inline io_error ended_early_error(std::uint64_t start, std::uint64_t ended_at, std::uint64_t needed,
                                  const io_result<std::uint64_t>& now) {
    if (now.error || now.value < needed) {
        return shrank_error("read", now);
    }
    return io_error{std::string("read failed: the file ") +
                    (ended_at > start ? "ended at byte " : "gave no bytes at byte ") +
                    std::to_string(ended_at) + ", before its size of " + std::to_string(now.value) +
                    " bytes"};
}

}  // namespace quorvane
