// A library that the tests preload into the tool (LD_PRELOAD) to make a
// race happen at one exact moment, or to record what the tool writes. Each
// hook is off unless its environment variable is set:
//
//   QUORVANE_HOOK_WRITE_LOG=FILE      append "OFFSET LENGTH" to FILE for each
//                                     positional write
//   QUORVANE_HOOK_CUT_AFTER_READ=N    cut the file to N bytes right after the
//                                     first positional read returns
//   QUORVANE_HOOK_FAIL_MIDWAY=1       the first positional write of more than
//                                     one byte stores only its first half, and
//                                     every later one fails with ENOSPC
//   QUORVANE_HOOK_SWAP_AT_OPEN=PATH   rename PATH over the file just before
//                                     the first open for reading and writing
//   QUORVANE_HOOK_APPEND_AT_FLUSH=F   append "+showscores" to F right after
//                                     the tool's first flush of its output
//
// Only plain system calls are used here: this code runs inside the tool.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // RTLD_NEXT
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class Function>
Function next_symbol(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Writes `text` whole to the end of the file at `path`, made if need be.
void append_to(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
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

void log_write(off_t offset, std::size_t count) {
    const char* log = std::getenv("QUORVANE_HOOK_WRITE_LOG");
    if (log == nullptr) {
        return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%lld %zu\n", static_cast<long long>(offset), count);
    append_to(log, line);
}

using pread_function = ssize_t (*)(int, void*, std::size_t, off_t);
using pwrite_function = ssize_t (*)(int, const void*, std::size_t, off_t);
using open_function = int (*)(const char*, int, ...);
using fflush_function = int (*)(std::FILE*);

bool cut_done = false;
bool midway_done = false;
bool swap_done = false;
bool append_done = false;

ssize_t hooked_pread(pread_function real, int fd, void* buffer, std::size_t count, off_t offset) {
    const ssize_t got = real(fd, buffer, count, offset);
    const char* cut = std::getenv("QUORVANE_HOOK_CUT_AFTER_READ");
    if (cut != nullptr && !cut_done && got > 0) {
        cut_done = true;
        if (::ftruncate(fd, static_cast<off_t>(std::strtoll(cut, nullptr, 10))) != 0) {
            std::abort();  // the test would prove nothing
        }
    }
    return got;
}

ssize_t hooked_pwrite(pwrite_function real, int fd, const void* buffer, std::size_t count,
                      off_t offset) {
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
    const ssize_t put = real(fd, buffer, count, offset);
    if (put > 0) {
        log_write(offset, static_cast<std::size_t>(put));
    }
    return put;
}

int hooked_open(open_function real, const char* path, int flags, std::va_list args) {
    const char* swap = std::getenv("QUORVANE_HOOK_SWAP_AT_OPEN");
    if (swap != nullptr && !swap_done && (flags & O_ACCMODE) == O_RDWR) {
        swap_done = true;
        (void)::rename(swap, path);
    }
    const mode_t mode =
        (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    return real(path, flags, mode);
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

int fflush(std::FILE* stream) {
    static const auto real = next_symbol<fflush_function>("fflush");
    const int result = real(stream);
    const char* append = std::getenv("QUORVANE_HOOK_APPEND_AT_FLUSH");
    if (append != nullptr && !append_done && stream == stdout) {
        append_done = true;
        append_to(append, "+showscores");
    }
    return result;
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
