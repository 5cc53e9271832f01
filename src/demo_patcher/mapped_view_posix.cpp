// POSIX views: mmap(2) of a window of the file, and the SIGBUS handler
// that turns a page lost under a view into an error instead of the end of
// the process.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "os_file.h"

namespace quorvane {
namespace {

// The one view that exists, from its first byte to the end of its last
// page, for the SIGBUS handler; 0 and 0 while there is none. Set and read
// by one thread, and the signal is delivered to the thread that touched the
// page, so only the compiler must be kept from reordering.
std::atomic<std::uintptr_t> view_begin{0};
std::atomic<std::uintptr_t> view_end{0};
std::atomic<bool> view_lost{false};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

std::uintptr_t page_size = 0;
struct sigaction previous_bus_action {};

// A page of the view that cannot be read (the file now ends before it, or
// the disk failed): that page and the rest of the view are replaced by
// pages of zeros, which the access that failed then reads when it is made
// again, and the view is marked lost. A SIGBUS anywhere else gets what it
// would have got without this handler.
void on_bus_error(int /*signal*/, siginfo_t* info, void* /*context*/) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t begin = view_begin.load(std::memory_order_relaxed);
    const std::uintptr_t end = view_end.load(std::memory_order_relaxed);
    if (begin <= address && address < end) {
        const std::uintptr_t into_page = address & (page_size - 1);
        void* zeros =
            ::mmap(static_cast<char*>(info->si_addr) - into_page, end - address + into_page,
                   PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            view_lost.store(true, std::memory_order_relaxed);
            return;
        }
    }
    (void)::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

// Installs on_bus_error, once per process; false if it cannot be, and then
// nothing is ever mapped.
bool bus_errors_handled() {
    static const bool installed = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        if (size <= 0 || map_alignment % static_cast<std::size_t>(size) != 0) {
            return false;
        }
        page_size = static_cast<std::uintptr_t>(size);
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        (void)::sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previous_bus_action) == 0;
    }();
    return installed;
}

}  // namespace

mapped_view::mapped_view(void* address, std::size_t length) noexcept
    : address_(address), length_(length) {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    view_lost.store(false, std::memory_order_relaxed);
    view_end.store((begin + length + page_size - 1) & ~(page_size - 1), std::memory_order_relaxed);
    view_begin.store(begin, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

mapped_view::~mapped_view() {
    if (address_ == nullptr) {
        return;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    view_begin.store(0, std::memory_order_relaxed);
    view_end.store(0, std::memory_order_relaxed);
    (void)::munmap(address_, length_);
}

bool mapped_view::lost() const noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return address_ != nullptr && view_lost.load(std::memory_order_relaxed);
}

std::optional<mapped_view> os_file::map_for_reading(std::uint64_t offset,
                                                    std::size_t length) const {
    if (length == 0 || offset % map_alignment != 0 || !bus_errors_handled()) {
        return std::nullopt;
    }
    // The page tables are filled at once, for pages the system has in
    // memory, rather than a fault at a time as the scan touches them.
    int flags = MAP_SHARED;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    void* address = ::mmap(nullptr, length, PROT_READ, flags, static_cast<int>(handle_),
                           static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        return std::nullopt;
    }
    return std::optional<mapped_view>(std::in_place, address, length);
}

}  // namespace quorvane
