// A library that the tests preload into the tool (LD_PRELOAD) to make a
// race happen at one exact moment, or to record what the tool writes. Each
// hook is off unless its environment variable is set:
//
//   QUORVANE_HOOK_WRITE_LOG=FILE      append "OFFSET LENGTH" to FILE for each
//                                     positional write
//   QUORVANE_HOOK_CUT_AFTER_READ=N    cut the file to N bytes right after the
//                                     first positional read returns
//   QUORVANE_HOOK_CUT_AFTER_READ_NUMBER=K  the same after read number K (from
//                                     1) instead: the first read of a run is
//                                     the open's look at the file's first
//                                     bytes, the second its look at the
//                                     file's last (where the file is longer
//                                     than the first), the third its first
//                                     chunk
//   QUORVANE_HOOK_CUT_AFTER_WRITE=N   the same, right after the first
//                                     positional write returns
//   QUORVANE_HOOK_CUT_BEFORE_WRITE=N  the same, right before the first
//                                     positional write: after the tool's
//                                     size check, as another program could
//   QUORVANE_HOOK_STOP_AFTER_WRITE=K  the tool stops itself (SIGSTOP) right
//                                     after positional write number K (from
//                                     1) returns, for the test to act and
//                                     then continue it (SIGCONT)
//   QUORVANE_HOOK_LEASE_ERRNO=E       every fcntl(F_SETLEASE) fails with
//                                     errno E, as where leases are not
//                                     permitted (EACCES) or not supported
//                                     (EINVAL)
//   QUORVANE_HOOK_WRITER_AT_LEASE=1   the moment a read lease is granted, a
//                                     second process opens the file for
//                                     writing (without waiting), which
//                                     breaks the lease: the kernel raises
//                                     SIGIO at the tool, as when a recorder
//                                     opens the demo during the check
//   QUORVANE_HOOK_CUT_AFTER_MAP=N     the same, right after the first mapping
//                                     of a file is made and its pages read
//                                     in (the madvise(MADV_POPULATE_READ)
//                                     that follows the mmap returns, or the
//                                     mmap itself with MAP_POPULATE)
//   QUORVANE_HOOK_UNREADABLE_AFTER_MAP=K  page K (from 0, of 4 KiB) of the
//                                     first mapping of a file cannot be read
//                                     from then on, as if the disk failed;
//                                     at the same moment
//   QUORVANE_HOOK_STOP_AFTER_MAP=1    the tool stops itself (SIGSTOP) at that
//                                     moment of every mapping, for the test
//                                     to act and then continue it (SIGCONT)
//   QUORVANE_HOOK_STOP_AFTER_READ=K   the tool stops itself (SIGSTOP) right
//                                     after positional read number K (from 1)
//                                     returns bytes, for the test to look at
//                                     it and continue it (SIGCONT)
//   QUORVANE_HOOK_MAP_LOG=FILE        append "OFFSET LENGTH" to FILE for each
//                                     mapping of a file
//   QUORVANE_HOOK_FAULT=F:E:FIRST:EVERY  call number FIRST (from 1) of F
//                                     (pread, pwrite, sync_file_range, mmap
//                                     of a file, madvise's
//                                     MADV_POPULATE_READ, open, fstat,
//                                     fcntl's F_GETFL or F_SETFL, or lseek
//                                     to the end, which takes the size;
//                                     fstat and fcntl of descriptors 0 to 2,
//                                     the tool's look at its own standard
//                                     streams, are not counted)
//                                     fails with errno E,
//                                     and from there every EVERY-th call
//                                     (0: no other); each fault injected
//                                     appends a line to the file named by
//                                     QUORVANE_HOOK_FAULT_LOG
//   QUORVANE_HOOK_READ_LOG=FILE       append "ADDRESS LENGTH" to FILE for
//                                     each positional read: where it lands
//   QUORVANE_HOOK_SLOW_READ_US=N      each positional read first sleeps N
//                                     microseconds, as on a slow disk
//   QUORVANE_HOOK_FAIL_MIDWAY=1       the first positional write of more than
//                                     one byte stores only its first half, and
//                                     every later one fails with ENOSPC
//   QUORVANE_HOOK_AT_OPEN=WHICH:CHANGE  change the path just before one
//                                     open: WHICH is "probe" (the first open
//                                     for reading only) or "update" (the
//                                     first for reading and writing); CHANGE
//                                     is "rename=PATH" (PATH renamed over
//                                     it), "chmod=MODE" (octal) or "remove"
//   QUORVANE_HOOK_APPEND_AT_FLUSH=F   append "+showscores" to F right after
//                                     the tool's first flush of its output
//   QUORVANE_HOOK_NARROW=WHEN:COLS    the terminal on standard error becomes
//                                     COLS columns wide, once: WHEN is
//                                     "progress" (right after the first flush
//                                     of standard error, the first progress
//                                     line) or "sync" (as the file is synced,
//                                     after the last)
//   QUORVANE_HOOK_DESCRIPTOR_LOG=FILE append "FD TARGET" to FILE for each of
//                                     descriptors 0, 1 and 2 at the first
//                                     positional read: what it names
//                                     (/proc/self/fd), or "closed"
//   QUORVANE_HOOK_BACKGROUND_AT_LOOK=K  right after the tool's look number K
//                                     (from 1) at its terminal's foreground
//                                     group (tcgetpgrp) returns, the
//                                     session's leader's group is made the
//                                     foreground: the tool is in the
//                                     background from then on, as if moved
//                                     there with Ctrl-Z and `bg` at that
//                                     instant
//   QUORVANE_HOOK_KERNEL_REPORT=DIR   the tool's opens of the kernel's report
//                                     of its mitigations
//                                     (/sys/devices/system/cpu/vulnerabilities/
//                                     NAME) open DIR/NAME instead: the tests
//                                     choose what the kernel seems to say
//
// Only plain system calls are used here: this code runs inside the tool.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // RTLD_NEXT
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class Function>
Function next_symbol(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using open_function = int (*)(const char*, int, ...);

// Writes `text` whole to the end of the file at `path`, made if need be,
// opened past the hook on open below, which counts the tool's opens.
void append_to(const char* path, const char* text) {
    static const auto real_open = next_symbol<open_function>("open");
    const int fd = real_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::size_t length = std::strlen(text);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t put = ::write(fd, text + done, length - done);
        if (put <= 0) {
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

// Appends "OFFSET LENGTH" to the file that `variable` names, if it is set.
void log_range(const char* variable, off_t offset, std::size_t count) {
    const char* log = std::getenv(variable);
    if (log == nullptr) {
        return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%lld %zu\n", static_cast<long long>(offset), count);
    append_to(log, line);
}

void log_read(const void* buffer, std::size_t count) {
    const char* log = std::getenv("QUORVANE_HOOK_READ_LOG");
    if (log == nullptr) {
        return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%llu %zu\n",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(buffer)), count);
    append_to(log, line);
}

// Whether this call of `function` is one that QUORVANE_HOOK_FAULT fails;
// sets errno if it is. `calls` counts the function's calls so far.
bool inject_fault(const char* function, unsigned long& calls) {
    const char* fault = std::getenv("QUORVANE_HOOK_FAULT");
    if (fault == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(function);
    if (std::strncmp(fault, function, length) != 0 || fault[length] != ':') {
        return false;
    }
    char* next = nullptr;
    const long code = std::strtol(fault + length + 1, &next, 10);
    const unsigned long first = std::strtoul(next + 1, &next, 10);
    const unsigned long every = std::strtoul(next + 1, nullptr, 10);
    const unsigned long call = ++calls;
    const bool fails = call == first || (call > first && every != 0 && (call - first) % every == 0);
    if (!fails) {
        return false;
    }
    if (const char* log = std::getenv("QUORVANE_HOOK_FAULT_LOG")) {
        char line[64];
        std::snprintf(line, sizeof line, "%s %lu %ld\n", function, call, code);
        append_to(log, line);
    }
    errno = static_cast<int>(code);
    return true;
}

// Cuts the file to the size that `variable` names, once.
void cut_once(const char* variable, bool& done, int fd) {
    const char* cut = std::getenv(variable);
    if (cut != nullptr && !done) {
        done = true;
        if (::ftruncate(fd, static_cast<off_t>(std::strtoll(cut, nullptr, 10))) != 0) {
            std::abort();  // the test would prove nothing
        }
    }
}

using pread_function = ssize_t (*)(int, void*, std::size_t, off_t);
using pwrite_function = ssize_t (*)(int, const void*, std::size_t, off_t);
using sync_file_range_function = int (*)(int, off64_t, off64_t, unsigned int);
using mmap_function = void* (*)(void*, std::size_t, int, int, int, off_t);
using madvise_function = int (*)(void*, std::size_t, int);
using fflush_function = int (*)(std::FILE*);
using fdatasync_function = int (*)(int);
using fcntl_function = int (*)(int, int, ...);
using fstat_function = int (*)(int, struct stat*);
using fstat64_function = int (*)(int, struct stat64*);
using lseek_function = off_t (*)(int, off_t, int);

bool cut_done = false;
bool cut_after_write_done = false;
bool cut_before_write_done = false;
unsigned long pread_calls = 0;
unsigned long reads_done = 0;  // positional reads that returned bytes
unsigned long pwrite_calls = 0;
unsigned long writes_done = 0;  // positional writes that stored bytes
unsigned long sync_file_range_calls = 0;
unsigned long mmap_calls = 0;
unsigned long madvise_calls = 0;
unsigned long open_calls = 0;
// The last mapping of a file, for the moment its pages have been read in.
void* mapped_address = nullptr;
std::size_t mapped_length = 0;
int mapped_fd = -1;
bool cut_after_map_done = false;
bool unreadable_done = false;
bool midway_done = false;
bool at_open_done = false;
unsigned long fstat_calls = 0;
unsigned long getfl_calls = 0;
unsigned long setfl_calls = 0;
unsigned long lseek_end_calls = 0;
bool append_done = false;
bool narrow_done = false;

// Appends what descriptors 0, 1 and 2 name to the file that
// QUORVANE_HOOK_DESCRIPTOR_LOG names, once.
void log_descriptors() {
    static bool done = false;
    const char* log = std::getenv("QUORVANE_HOOK_DESCRIPTOR_LOG");
    if (log == nullptr || done) {
        return;
    }
    done = true;
    for (int fd = 0; fd <= 2; ++fd) {
        char link[32];
        char target[256];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = ::readlink(link, target, sizeof target - 1);
        target[length > 0 ? length : 0] = '\0';
        char line[300];
        std::snprintf(line, sizeof line, "%d %s\n", fd, length > 0 ? target : "closed");
        append_to(log, line);
    }
}

ssize_t hooked_pread(pread_function real, int fd, void* buffer, std::size_t count, off_t offset) {
    log_descriptors();
    log_read(buffer, count);
    if (const char* slow = std::getenv("QUORVANE_HOOK_SLOW_READ_US")) {
        ::usleep(static_cast<useconds_t>(std::strtoul(slow, nullptr, 10)));
    }
    if (inject_fault("pread", pread_calls)) {
        return -1;
    }
    const ssize_t got = real(fd, buffer, count, offset);
    if (got > 0) {
        const char* number = std::getenv("QUORVANE_HOOK_CUT_AFTER_READ_NUMBER");
        if (++reads_done >= (number != nullptr ? std::strtoul(number, nullptr, 10) : 1)) {
            cut_once("QUORVANE_HOOK_CUT_AFTER_READ", cut_done, fd);
        }
        const char* stop = std::getenv("QUORVANE_HOOK_STOP_AFTER_READ");
        if (stop != nullptr && reads_done == std::strtoul(stop, nullptr, 10)) {
            (void)::raise(SIGSTOP);
        }
    }
    return got;
}

ssize_t hooked_pwrite(pwrite_function real, int fd, const void* buffer, std::size_t count,
                      off_t offset) {
    if (inject_fault("pwrite", pwrite_calls)) {
        return -1;
    }
    if (std::getenv("QUORVANE_HOOK_FAIL_MIDWAY") != nullptr) {
        if (midway_done) {
            errno = ENOSPC;
            return -1;
        }
        if (count > 1) {
            midway_done = true;
            count /= 2;
        }
    }
    cut_once("QUORVANE_HOOK_CUT_BEFORE_WRITE", cut_before_write_done, fd);
    const ssize_t put = real(fd, buffer, count, offset);
    if (put > 0) {
        log_range("QUORVANE_HOOK_WRITE_LOG", offset, static_cast<std::size_t>(put));
        cut_once("QUORVANE_HOOK_CUT_AFTER_WRITE", cut_after_write_done, fd);
        const char* stop = std::getenv("QUORVANE_HOOK_STOP_AFTER_WRITE");
        if (stop != nullptr && ++writes_done == std::strtoul(stop, nullptr, 10)) {
            (void)::raise(SIGSTOP);
        }
    }
    return put;
}

// Makes page `page` of the mapping at `address` unreadable: a mapping of
// an empty file is put over it, and touching it raises SIGBUS as a page
// that the disk failed to give does.
void make_unreadable(void* address, std::size_t length, const char* page) {
    const std::size_t at = std::strtoul(page, nullptr, 10) * 4096;
    const int empty = ::memfd_create("empty", MFD_CLOEXEC);
    if (empty < 0 || at >= length ||
        ::mmap(static_cast<char*>(address) + at, 4096, PROT_READ, MAP_SHARED | MAP_FIXED, empty,
               0) == MAP_FAILED) {
        std::abort();  // the test would prove nothing
    }
    ::close(empty);
}

// The pages of the last mapping have been read in: what the tests do to a
// view happens now, where the tool's own reading in no longer sees it.
void after_populate(void* address) {
    if (address != mapped_address) {
        return;
    }
    cut_once("QUORVANE_HOOK_CUT_AFTER_MAP", cut_after_map_done, mapped_fd);
    const char* unreadable = std::getenv("QUORVANE_HOOK_UNREADABLE_AFTER_MAP");
    if (unreadable != nullptr && !unreadable_done) {
        unreadable_done = true;
        make_unreadable(mapped_address, mapped_length, unreadable);
    }
    if (std::getenv("QUORVANE_HOOK_STOP_AFTER_MAP") != nullptr) {
        (void)::raise(SIGSTOP);
    }
}

void* hooked_mmap(mmap_function real, void* address, std::size_t length, int protection, int flags,
                  int fd, off_t offset) {
    if (fd < 0 || (flags & MAP_ANONYMOUS) != 0) {
        return real(address, length, protection, flags, fd, offset);
    }
    if (inject_fault("mmap", mmap_calls)) {
        return MAP_FAILED;
    }
    void* mapped = real(address, length, protection, flags, fd, offset);
    if (mapped != MAP_FAILED) {
        log_range("QUORVANE_HOOK_MAP_LOG", offset, length);
        mapped_address = mapped;
        mapped_length = length;
        mapped_fd = fd;
        if ((flags & MAP_POPULATE) != 0) {
            after_populate(mapped);  // read in already
        }
    }
    return mapped;
}

// Makes the change that QUORVANE_HOOK_AT_OPEN names to `path`, if this
// open, with `flags`, is the one it names.
void change_before_open(const char* path, int flags) {
    const char* at_open = std::getenv("QUORVANE_HOOK_AT_OPEN");
    if (at_open == nullptr || at_open_done) {
        return;
    }
    const int access = flags & O_ACCMODE;
    const char* change = nullptr;
    if (access == O_RDONLY && std::strncmp(at_open, "probe:", 6) == 0) {
        change = at_open + 6;
    } else if (access == O_RDWR && std::strncmp(at_open, "update:", 7) == 0) {
        change = at_open + 7;
    } else {
        return;
    }
    at_open_done = true;
    int result = -1;
    if (std::strncmp(change, "rename=", 7) == 0) {
        result = ::rename(change + 7, path);
    } else if (std::strncmp(change, "chmod=", 6) == 0) {
        result = ::chmod(path, static_cast<mode_t>(std::strtoul(change + 6, nullptr, 8)));
    } else if (std::strcmp(change, "remove") == 0) {
        result = ::unlink(path);
    }
    if (result != 0) {
        std::abort();  // the test would prove nothing
    }
}

int hooked_open(open_function real, const char* path, int flags, std::va_list args) {
    if (inject_fault("open", open_calls)) {
        return -1;
    }
    change_before_open(path, flags);
    const mode_t mode =
        (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    static constexpr char report[] = "/sys/devices/system/cpu/vulnerabilities/";
    const char* report_dir = std::getenv("QUORVANE_HOOK_KERNEL_REPORT");
    if (report_dir != nullptr && std::strncmp(path, report, sizeof report - 1) == 0) {
        char instead[4096];
        const int length =
            std::snprintf(instead, sizeof instead, "%s/%s", report_dir, path + sizeof report - 1);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof instead) {
            std::abort();  // the test would prove nothing
        }
        return real(instead, flags, mode);
    }
    return real(path, flags, mode);
}

// Makes the terminal on standard error as narrow as QUORVANE_HOOK_NARROW
// says, once, if `when` is the moment it names. The kernel tells the
// terminal's new width to whoever asks from then on.
void narrow_terminal(const char* when) {
    const char* narrow = std::getenv("QUORVANE_HOOK_NARROW");
    const std::size_t length = std::strlen(when);
    if (narrow == nullptr || narrow_done || std::strncmp(narrow, when, length) != 0 ||
        narrow[length] != ':') {
        return;
    }
    narrow_done = true;
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
        std::abort();  // the test would prove nothing
    }
    size.ws_col = static_cast<unsigned short>(std::strtoul(narrow + length + 1, nullptr, 10));
    if (::ioctl(STDERR_FILENO, TIOCSWINSZ, &size) != 0) {
        std::abort();
    }
}

// A second process opens the file behind `fd` for writing, without
// waiting for the lease that this process holds on it, and so breaks it.
void open_for_writing_elsewhere(int fd) {
    const pid_t child = ::fork();
    if (child == 0) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        static const auto real_open = next_symbol<open_function>("open");
        const int writer = real_open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ::_exit(writer < 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::abort();  // the lease was not broken: the test would prove nothing
    }
}

// fcntl's third argument, where it has one, is an int or a pointer; passed
// on as a pointer-sized value, as the C library reads it either way.
int hooked_fcntl(fcntl_function real, int fd, int command, std::va_list args) {
    const auto argument = va_arg(args, std::uintptr_t);
    const char* lease_errno = std::getenv("QUORVANE_HOOK_LEASE_ERRNO");
    if (lease_errno != nullptr && command == F_SETLEASE) {
        errno = static_cast<int>(std::strtol(lease_errno, nullptr, 10));
        return -1;
    }
    if (fd > STDERR_FILENO && ((command == F_GETFL && inject_fault("F_GETFL", getfl_calls)) ||
                               (command == F_SETFL && inject_fault("F_SETFL", setfl_calls)))) {
        return -1;
    }
    const int result = real(fd, command, argument);
    if (result == 0 && command == F_SETLEASE && argument == F_RDLCK &&
        std::getenv("QUORVANE_HOOK_WRITER_AT_LEASE") != nullptr) {
        open_for_writing_elsewhere(fd);
    }
    return result;
}

}  // namespace

// The C library declares these with its own reserved parameter names.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
    static const auto real = next_symbol<pread_function>("pread");
    return hooked_pread(real, fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, std::size_t count, off_t offset) {
    static const auto real = next_symbol<pread_function>("pread64");
    return hooked_pread(real, fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    static const auto real = next_symbol<pwrite_function>("pwrite");
    return hooked_pwrite(real, fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, std::size_t count, off_t offset) {
    static const auto real = next_symbol<pwrite_function>("pwrite64");
    return hooked_pwrite(real, fd, buffer, count, offset);
}

pid_t tcgetpgrp(int fd) {
    static const auto real = next_symbol<pid_t (*)(int)>("tcgetpgrp");
    static unsigned long looks = 0;
    const pid_t group = real(fd);
    const char* at = std::getenv("QUORVANE_HOOK_BACKGROUND_AT_LOOK");
    if (at != nullptr && ++looks == std::strtoul(at, nullptr, 10)) {
        static const auto set = next_symbol<int (*)(int, pid_t)>("tcsetpgrp");
        (void)set(fd, ::getsid(0));
    }
    return group;
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    static const auto real = next_symbol<sync_file_range_function>("sync_file_range");
    if (inject_fault("sync_file_range", sync_file_range_calls)) {
        return -1;
    }
    return real(fd, offset, count, flags);
}

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
    static const auto real = next_symbol<mmap_function>("mmap");
    return hooked_mmap(real, address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
    static const auto real = next_symbol<mmap_function>("mmap64");
    return hooked_mmap(real, address, length, protection, flags, fd, offset);
}

int madvise(void* address, std::size_t length, int advice) {
    static const auto real = next_symbol<madvise_function>("madvise");
    if (advice == MADV_POPULATE_READ && inject_fault("madvise", madvise_calls)) {
        return -1;
    }
    const int result = real(address, length, advice);
    if (advice == MADV_POPULATE_READ) {
        const int saved = errno;
        after_populate(address);
        errno = saved;
    }
    return result;
}

int open(const char* path, int flags, ...) {
    static const auto real = next_symbol<open_function>("open");
    std::va_list args;
    va_start(args, flags);
    const int fd = hooked_open(real, path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    static const auto real = next_symbol<open_function>("open64");
    std::va_list args;
    va_start(args, flags);
    const int fd = hooked_open(real, path, flags, args);
    va_end(args);
    return fd;
}

int fcntl(int fd, int command, ...) {
    static const auto real = next_symbol<fcntl_function>("fcntl");
    std::va_list args;
    va_start(args, command);
    const int result = hooked_fcntl(real, fd, command, args);
    va_end(args);
    return result;
}

int fcntl64(int fd, int command, ...) {
    static const auto real = next_symbol<fcntl_function>("fcntl64");
    std::va_list args;
    va_start(args, command);
    const int result = hooked_fcntl(real, fd, command, args);
    va_end(args);
    return result;
}

int fstat(int fd, struct stat* info) {
    static const auto real = next_symbol<fstat_function>("fstat");
    return fd > STDERR_FILENO && inject_fault("fstat", fstat_calls) ? -1 : real(fd, info);
}

int fstat64(int fd, struct stat64* info) {
    static const auto real = next_symbol<fstat64_function>("fstat64");
    return fd > STDERR_FILENO && inject_fault("fstat", fstat_calls) ? -1 : real(fd, info);
}

off_t lseek(int fd, off_t offset, int whence) {
    static const auto real = next_symbol<lseek_function>("lseek");
    return whence == SEEK_END && inject_fault("lseek", lseek_end_calls) ? -1
                                                                        : real(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) {
    static const auto real = next_symbol<lseek_function>("lseek64");
    return whence == SEEK_END && inject_fault("lseek", lseek_end_calls) ? -1
                                                                        : real(fd, offset, whence);
}

int fflush(std::FILE* stream) {
    static const auto real = next_symbol<fflush_function>("fflush");
    const int result = real(stream);
    const char* append = std::getenv("QUORVANE_HOOK_APPEND_AT_FLUSH");
    if (append != nullptr && !append_done && stream == stdout) {
        append_done = true;
        append_to(append, "+showscores");
    }
    if (stream == stderr) {
        narrow_terminal("progress");
    }
    return result;
}

int fdatasync(int fd) {
    static const auto real = next_symbol<fdatasync_function>("fdatasync");
    narrow_terminal("sync");
    return real(fd);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
