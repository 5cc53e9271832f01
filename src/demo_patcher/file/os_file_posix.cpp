// POSIX file layer: open(2), pread(2), pwrite(2), lseek(2), fdatasync(2),
// and a read lease (fcntl(2)) to tell whether another program is writing.
// The views and their SIGBUS handler are in mapped_view_posix.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <utility>

#include "demo_patcher/file/os_file.h"

namespace quorvane {
namespace {

static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets");

io_error system_error(std::string_view operation, int code) {
    std::string text(operation);
    text += " failed: ";
    text += std::strerror(code);
    return io_error{std::move(text)};
}

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// The largest single transfer asked of the kernel; Linux moves at most
// about 2 GiB per call anyway, and this keeps ssize_t arithmetic exact.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

// Why a file that `info` describes is refused before any open for update,
// or nothing.
std::optional<std::string_view> refusal_by_kind(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) {
        return not_a_regular_file;
    }
    // The superuser may write any file; a demo whose owner took every write
    // bit away is kept from it too.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return read_only_file;
    }
    return std::nullopt;
}

// Opens `path` with `flags` and O_NOCTTY | O_NONBLOCK | O_CLOEXEC: the open
// of a FIFO does not block. A descriptor above standard error's, or -1 with
// errno set: a file given descriptor 0, 1 or 2 (left closed by the parent,
// where the null device could not take its place) is moved up, so that no
// line meant for standard output is ever written into it.
int open_nonblocking(const std::string& path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int code = errno;
        (void)::close(fd);
        errno = code;
        fd = moved;
    }
    return fd;
}

// Ignores SIGIO while it lives, then puts back the action before it. A
// lease makes this process the one to be told, by SIGIO, when another
// opens the file for writing, and SIGIO's default action ends the process:
// a writer racing the check below must not end the run.
class sigio_ignored {
public:
    sigio_ignored() noexcept { restore_ = ignore(&previous_); }
    sigio_ignored(const sigio_ignored&) = delete;
    sigio_ignored& operator=(const sigio_ignored&) = delete;
    ~sigio_ignored() {
        if (restore_) {
            // A blocked signal is never ignored but kept pending: one that
            // the lease raised while the inherited mask blocked SIGIO is
            // dropped by setting the action to ignore once more.
            (void)ignore(nullptr);
            (void)::sigaction(SIGIO, &previous_, nullptr);
        }
    }

private:
    static bool ignore(struct sigaction* previous) noexcept {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        (void)::sigemptyset(&action.sa_mask);
        return ::sigaction(SIGIO, &action, previous) == 0;
    }

    struct sigaction previous_ {};
    bool restore_ = false;
};

// Whether another process has the file behind `fd` (open for reading only)
// open for writing: the kernel grants a read lease exactly while no one
// does. The lease is given back at once, before this process opens the
// file for writing, which would break it; closing `fd` gives it back too.
// Where the system cannot tell (not the file's owner and no CAP_LEASE, a
// file system without leases), false. Call only while SIGIO is ignored.
bool open_for_writing_elsewhere(int fd) {
#ifdef F_SETLEASE
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
#else
    (void)fd;
    return false;  // no leases on this system
#endif
}

}  // namespace

std::optional<os_file> os_file::open_for_update(const std::string& path, std::string& reason) {
    const auto refuse = [&reason](std::string_view why) {
        reason = why;
        return std::nullopt;
    };
    // Look before opening: merely opening some devices has effects (a tape
    // rewinds, a watchdog starts), so only a regular file is opened at all.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        return refuse(std::strerror(errno));
    }
    if (auto why = refusal_by_kind(before)) {
        return refuse(*why);
    }
    // A demo still being recorded is refused: the tool's writes would put
    // bytes as they were read over what the recorder wrote since. Asked on a
    // descriptor for reading only, since the tool's own open for writing
    // would count as a writer.
    struct stat probed {};
    {
        const sigio_ignored quiet;  // outlives the probe, and so its lease
        const int probe_fd = open_nonblocking(path, O_RDONLY);
        if (probe_fd < 0) {
            return refuse(std::strerror(errno));
        }
        const os_file probe(probe_fd);  // closed on every way out
        if (::fstat(probe_fd, &probed) != 0) {
            return refuse(std::strerror(errno));
        }
        if (auto why = refusal_by_kind(probed)) {
            return refuse(*why);
        }
        if (open_for_writing_elsewhere(probe_fd)) {
            return refuse(written_elsewhere);
        }
    }
    // The path may have been replaced since; check what was opened, too:
    // the same file as the one asked about. O_NONBLOCK is cleared again
    // once the file is known to be a regular one.
    const int fd = open_nonblocking(path, O_RDWR);
    if (fd < 0) {
        return refuse(std::strerror(errno));
    }
    os_file file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return refuse(std::strerror(errno));
    }
    if (auto why = refusal_by_kind(info)) {
        return refuse(*why);
    }
    if (info.st_dev != probed.st_dev || info.st_ino != probed.st_ino) {
        return refuse(replaced_during_open);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return refuse(std::strerror(errno));
    }
    return file;
}

io_result<std::uint64_t> os_file::size() const {
    // Asked before every write, so asked cheaply: glibc's fstat is an
    // fstatat on an empty path, which costs a path lookup each time. Every
    // transfer names its own offset, so the file position is free to move.
    const off_t end = ::lseek(descriptor(handle_), 0, SEEK_END);
    if (end < 0) {
        return {0, system_error("size", errno)};
    }
    return {static_cast<std::uint64_t>(end), std::nullopt};
}

void os_file::advise_sequential() const noexcept {
    (void)::posix_fadvise(descriptor(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void os_file::start_writeback(std::uint64_t offset, std::uint64_t length) const noexcept {
#ifdef __linux__
    (void)::sync_file_range(descriptor(handle_), static_cast<off_t>(offset),
                            static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
}

std::optional<io_error> os_file::read_exact_at(std::uint64_t offset,
                                               std::span<unsigned char> dest) const {
    const std::uint64_t start = offset;
    while (!dest.empty()) {
        const std::size_t want = dest.size() < max_transfer ? dest.size() : max_transfer;
        const ssize_t got =
            ::pread(descriptor(handle_), dest.data(), want, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return system_error("read", errno);
        }
        if (got == 0) {
            // The end of the file: cut short by another program, or never
            // as long as its size says; its size now tells which.
            return ended_early_error(start, offset, offset + dest.size(), size());
        }
        offset += static_cast<std::uint64_t>(got);
        dest = dest.subspan(static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

std::optional<io_error> os_file::check_view(const mapped_view& view, std::uint64_t end) const {
    const bool lost = view.lost();
    const auto now = size();
    if (now.error || now.value < end) {
        return shrank_error("read", now);
    }
    if (lost) {
        return system_error("read", EIO);
    }
    return std::nullopt;
}

std::optional<io_error> os_file::write_all_at(std::uint64_t offset,
                                              std::span<const unsigned char> src) const {
    while (!src.empty()) {
        const std::size_t want = src.size() < max_transfer ? src.size() : max_transfer;
        const ssize_t put =
            ::pwrite(descriptor(handle_), src.data(), want, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return system_error("write", errno);
        }
        if (put == 0) {
            return system_error("write", EIO);
        }
        offset += static_cast<std::uint64_t>(put);
        src = src.subspan(static_cast<std::size_t>(put));
    }
    return std::nullopt;
}

std::optional<io_error> os_file::sync() const {
    int result = 0;
    do {
        result = ::fdatasync(descriptor(handle_));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return system_error("sync", errno);
    }
    return std::nullopt;
}

std::optional<io_error> os_file::close() {
    if (handle_ == no_handle) {
        return std::nullopt;
    }
    // Never retried: after close(2) returns, even with EINTR, the
    // descriptor is gone and may already belong to someone else.
    const int result = ::close(descriptor(std::exchange(handle_, no_handle)));
    if (result != 0) {
        return system_error("close", errno);
    }
    return std::nullopt;
}

}  // namespace quorvane
