// POSIX views: mmap(2) of a window of the file, populated with
// madvise(MADV_POPULATE_READ), and the SIGBUS handler that turns a page
// lost afterwards into an error instead of the end of the process.
//
// How each fault of the kernel ends:
// - A page that cannot be read when the view is made (the disk fails to
//   give it, or the file now ends before it): the populate fails at once
//   with an error, the view is refused, and the caller reads the file from
//   that window, so that the read gives the system's own reason. The
//   MAP_POPULATE flag is not used: where a page cannot be read, the kernel
//   retries it for ever and the call never returns.
// - A page lost after that (the file cut under the view, or a page evicted
//   and then unreadable from the disk): the access raises SIGBUS with a
//   fault code. The handler maps zeros over that page and the rest of the
//   view and marks it lost; the access reads zeros and check_view() turns
//   the mark into the error. Where the kernel has no MADV_POPULATE_READ,
//   every page is faulted in this way.
// - Any other SIGBUS (one sent by kill(2), a fault outside the view) gets
//   what it would get without the handler: the action in place before it,
//   called, ignored, or the default one, raised again. The handler stays
//   for later views.
// - A SIGBUS blocked in the mask that the tool inherited would make a fault
//   fatal, whatever the handler: it is unblocked while a view exists, and
//   blocked again after it, with a SIGBUS sent meanwhile raised again then,
//   to stay pending as it would have.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "demo_patcher/file/os_file.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14; older kernels answer EINVAL
#endif

namespace quorvane {
namespace {

// The one view that exists, from its first byte to the end of its last
// page, for the handler; 0 and 0 while there is none. Set and read by one
// thread, and a fault is delivered to the thread that touched the page, so
// only the compiler must be kept from reordering.
std::atomic<std::uintptr_t> view_begin{0};
std::atomic<std::uintptr_t> view_end{0};
std::atomic<bool> view_lost{false};
// A SIGBUS that was not a fault of the view, received while the inherited
// mask's block on SIGBUS was lifted for a view: raised again once it is
// back, so that it stays pending as it would have.
std::atomic<bool> blocked_signal_received{false};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

std::uintptr_t page_size = 0;
struct sigaction previous_bus_action {};
bool bus_blocked_at_start = false;

// The codes with which the kernel reports a page of a file mapping that
// cannot be read; a SIGBUS sent by a process carries SI_USER, SI_TKILL or
// SI_QUEUE instead.
bool is_page_fault(const siginfo_t* info) {
    return info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR
#ifdef BUS_MCEERR_AR
           || info->si_code == BUS_MCEERR_AR
#endif
        ;
}

// Gives a SIGBUS that is not the view's what it would have had without
// on_bus_error.
void pass_on(int signal, siginfo_t* info, void* context) {
    if (bus_blocked_at_start && !is_page_fault(info)) {
        blocked_signal_received.store(true, std::memory_order_relaxed);
        return;
    }
    const auto handler = previous_bus_action.sa_handler;
    if (handler == SIG_IGN && !is_page_fault(info)) {
        return;
    }
    if (handler != SIG_DFL && handler != SIG_IGN) {
        if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0) {
            previous_bus_action.sa_sigaction(signal, info, context);
        } else {
            handler(signal);
        }
        return;
    }
    // The default action, or a fault that the system would not let be
    // ignored: with the default action back, a fault happens again when
    // this returns, and a signal that was sent is raised again; it is
    // delivered as soon as the handler's own block on it ends.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    (void)::sigemptyset(&default_action.sa_mask);
    (void)::sigaction(SIGBUS, &default_action, nullptr);
    if (!is_page_fault(info)) {
        (void)::raise(SIGBUS);
    }
}

// A page of the view that cannot be read: that page and the rest of the
// view are replaced by pages of zeros, which the access that failed then
// reads when it is made again, and the view is marked lost.
void on_bus_error(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t begin = view_begin.load(std::memory_order_relaxed);
    const std::uintptr_t end = view_end.load(std::memory_order_relaxed);
    if (is_page_fault(info) && begin <= address && address < end) {
        const std::uintptr_t into_page = address & (page_size - 1);
        void* zeros =
            ::mmap(static_cast<char*>(info->si_addr) - into_page, end - address + into_page,
                   PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            view_lost.store(true, std::memory_order_relaxed);
            errno = saved_errno;
            return;
        }
    }
    pass_on(signal, info, context);
    errno = saved_errno;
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
        sigset_t mask;
        if (::sigprocmask(SIG_BLOCK, nullptr, &mask) != 0) {
            return false;
        }
        bus_blocked_at_start = ::sigismember(&mask, SIGBUS) == 1;
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        (void)::sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previous_bus_action) == 0;
    }();
    return installed;
}

// Lifts or puts back the inherited block on SIGBUS, where there was one.
void unblock_bus_errors(bool unblock) {
    if (!bus_blocked_at_start) {
        return;
    }
    sigset_t bus;
    (void)::sigemptyset(&bus);
    (void)::sigaddset(&bus, SIGBUS);
    (void)::sigprocmask(unblock ? SIG_UNBLOCK : SIG_BLOCK, &bus, nullptr);
}

}  // namespace

mapped_view::mapped_view(void* address, std::size_t length) noexcept
    : address_(address), length_(length) {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    view_lost.store(false, std::memory_order_relaxed);
    view_end.store((begin + length + page_size - 1) & ~(page_size - 1), std::memory_order_relaxed);
    view_begin.store(begin, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unblock_bus_errors(true);
}

mapped_view::~mapped_view() {
    if (address_ == nullptr) {
        return;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    view_begin.store(0, std::memory_order_relaxed);
    view_end.store(0, std::memory_order_relaxed);
    (void)::munmap(address_, length_);
    unblock_bus_errors(false);
    if (blocked_signal_received.exchange(false, std::memory_order_relaxed)) {
        (void)::raise(SIGBUS);  // pending again, as it was sent
    }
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
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, static_cast<int>(handle_),
                           static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        return std::nullopt;
    }
    std::optional<mapped_view> view(std::in_place, address, length);
    // The page tables are filled at once rather than a fault at a time as
    // the scan touches them, and the pages are read from the disk where
    // they are not in memory. A page that cannot be read ends the views
    // here (EFAULT); a kernel without this advice (EINVAL) faults each page
    // in as the scan touches it.
    if (::madvise(address, length, MADV_POPULATE_READ) != 0 && errno != EINVAL) {
        return std::nullopt;
    }
    return view;
}

}  // namespace quorvane
