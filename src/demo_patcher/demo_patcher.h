// Finds the command-menu and scoreboard markers in a demo file and
// overwrites each one in place with its replacement.
//
// The rule of this folder's top, the run: the order of one run, the writes
// (window_writer.h) and what a file is (archive_signature.h), on the scan
// (scan/) and the file layer (file/); no system call of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/io_error.h"
#include "demo_patcher/file/os_file.h"
#include "demo_patcher/scan/marker_scan.h"
#include "demo_patcher/window_writer.h"

namespace quorvane {

struct patch_outcome {
    patch_counts counts;  // replacements written, also those before an error
    std::optional<io_error> error;
};

// Bytes asked of each read: large enough that the cost of a read call
// vanishes, small enough that the chunk is still in the CPU's cache when it
// is scanned. The best size depends on the processor and on what the
// kernel's mitigations make a call cost, so it is chosen once per run
// (read_size.h): 1 MiB where each kernel call is costly or nothing is known
// of it, 256 KiB elsewhere (docs/performance.md has the curves behind it).
// A build with QUORVANE_READ_CHUNK_KIB defined reads that many KiB instead:
// bench/chunk_sizes.sh builds several to compare. A multiple of
// read_alignment.
std::size_t read_chunk_size();

// Reads land at addresses that are multiples of this, the carried-over
// bytes just before them: the copy into a destination a few bytes off a
// page boundary is several times slower on some processors.
inline constexpr std::size_t read_alignment = 4096;

// How the file is looked at: through views of mapped_window bytes
// (os_file::map_for_reading), which copy nothing, or through reads of
// read_chunk_size() bytes into a buffer. Views take less time, but where
// every return within the kernel is costly: filling a view's page tables
// takes many of them for each page, where a read copies its pages in one
// loop (read_size.h: views_pay_off; docs/performance.md). Where a view
// cannot be made, the file is read from there on.
enum class read_path : std::uint8_t { views, reads };

// The path for this system, chosen once per run from what the kernel
// reports (read_size.h: views_pay_off); reads where views are never made
// (Windows, see os_file::map_for_reading). A build with QUORVANE_NO_VIEWS
// defined always reads: bench/chunk_sizes.sh times the reads with it.
read_path chosen_read_path();

// Views are this many bytes long: large enough that mapping and unmapping
// cost little per byte, small enough to keep the memory that the run holds
// within a few MiB.
inline constexpr std::size_t mapped_window = std::size_t{2} << 20;
static_assert(mapped_window % map_alignment == 0);

// Owns the demo file for one run: open_demo(), then patch_markers() once.
// Destroying the patcher closes the file if it is still open.
class demo_patcher {
public:
    // Opens an existing regular file for update and takes its size: what
    // is appended from here on is not scanned. Then reads its first bytes,
    // and its last ones where those tell nothing, and refuses an archive or
    // a compressed file (archive_signature.h), closing it unchanged. False if it cannot be opened
    // or is refused; open_failure() then says why.
    bool open_demo(const std::string& path);
    [[nodiscard]] const std::string& open_failure() const { return open_failure_; }

    // Told after each view and each read how many of the file's bytes have
    // been looked at.
    using progress_callback = std::function<void(std::uint64_t done, std::uint64_t total)>;

    // Streams the file once from start to end (through views or reads:
    // chosen_read_path()), replaces
    // every marker whose bytes all lie within the size taken at the open,
    // then closes the file. On an error the scan stops: replacements already written stay,
    // each a whole marker, and nothing else has changed.
    patch_outcome patch_markers(const progress_callback& on_read = {});

private:
    std::optional<os_file> file_;
    std::uint64_t size_ = 0;  // taken at the open
    // What kept the open from taking the size or reading the first or the
    // last bytes: told by the patch, after the progress line, as a failed
    // read is.
    std::optional<io_error> deferred_error_;
    std::string open_failure_;
};

}  // namespace quorvane
