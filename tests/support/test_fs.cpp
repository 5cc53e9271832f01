// A FUSE file system of the tests' own, for what a real disk does not do on
// cue: it serves one file, demo.dem, whose bytes are those of a backing
// file (the tool's writes land there, for the test to read back), and
// misbehaves as the options say:
//
//   quorvane_test_fs BACKING MOUNTPOINT [OPTION...]
//     --size=N          report N bytes as the file's size, whatever the
//                       backing file holds (reads still end where it ends)
//     --short=N         answer every read with at most N bytes
//     --eio=FROM:TO     fail with EIO every read that touches a byte in
//                       [FROM, TO)
//     --gap=FROM:TO     give no byte of [FROM, TO): a read is cut short at
//                       FROM, and one that starts inside gets nothing, as
//                       the end of the file would, while the size still
//                       claims the bytes after it
//     --hold=AT:DIR     hold the first read that covers byte AT: create
//                       DIR/held, then answer it once DIR/release exists, or
//                       with EINTR (creating DIR/interrupted) once the
//                       kernel says that the reader was interrupted
//
// It runs in the foreground, multi-threaded (an interrupt is taken by
// another thread than the one holding the read), until it is unmounted.
// Every open is direct I/O: each read reaches this program as the tool
// asked it (a short answer is a short read, not the end of the file that
// the page cache would make of it), and the kernel refuses shared mappings
// of the file, so the tool reads every byte rather than view it.
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view file_name = "/demo.dem";

struct settings {
    int backing = -1;
    std::optional<std::uint64_t> size;
    std::uint64_t short_reads = 0;  // 0: whole answers
    std::uint64_t eio_from = 0;
    std::uint64_t eio_to = 0;
    std::uint64_t gap_from = 0;
    std::uint64_t gap_to = 0;
    std::optional<std::uint64_t> hold_at;
    std::filesystem::path control;
};

settings config;
std::mutex hold_mutex;
bool hold_taken = false;

std::uint64_t backing_size() {
    struct stat info {};
    return ::fstat(config.backing, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

void touch(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)::close(fd);
    }
}

int fs_getattr(const char* path, struct stat* info, fuse_file_info* /*file*/) {
    *info = {};
    if (std::string_view(path) == "/") {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    if (std::string_view(path) != file_name) {
        return -ENOENT;
    }
    info->st_mode = S_IFREG | 0644;
    info->st_nlink = 1;
    info->st_uid = ::getuid();
    info->st_gid = ::getgid();
    info->st_size = static_cast<off_t>(config.size ? *config.size : backing_size());
    return 0;
}

int fs_readdir(const char* path, void* entries, fuse_fill_dir_t fill, off_t /*offset*/,
               fuse_file_info* /*file*/, fuse_readdir_flags /*flags*/) {
    if (std::string_view(path) != "/") {
        return -ENOENT;
    }
    fill(entries, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(entries, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(entries, file_name.substr(1).data(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int fs_open(const char* path, fuse_file_info* file) {
    if (std::string_view(path) != file_name) {
        return -ENOENT;
    }
    file->direct_io = 1;
    return 0;
}

// Holds this read if it is the one to hold: true once released, false if
// the reader was interrupted.
bool held_until_released(std::uint64_t offset, std::size_t length) {
    {
        const std::lock_guard lock(hold_mutex);
        if (!config.hold_at || hold_taken || *config.hold_at < offset ||
            *config.hold_at >= offset + length) {
            return true;
        }
        hold_taken = true;
    }
    touch(config.control / "held");
    // Never forever: a test that went wrong (or was killed, and so ends
    // this program with SIGTERM) must not leave a reader stuck.
    fuse_session* session = fuse_get_session(fuse_get_context()->fuse);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(config.control / "release") &&
           fuse_session_exited(session) == 0 && std::chrono::steady_clock::now() < give_up) {
        if (fuse_interrupted() != 0) {
            touch(config.control / "interrupted");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int fs_read(const char* /*path*/, char* buffer, std::size_t length, off_t offset,
            fuse_file_info* /*file*/) {
    const auto from = static_cast<std::uint64_t>(offset);
    if (!held_until_released(from, length)) {
        return -EINTR;
    }
    if (from < config.eio_to && config.eio_from < from + length) {
        return -EIO;
    }
    if (config.short_reads != 0 && length > config.short_reads) {
        length = static_cast<std::size_t>(config.short_reads);
    }
    if (from < config.gap_to && config.gap_from < from + length) {
        length = from < config.gap_from ? static_cast<std::size_t>(config.gap_from - from) : 0;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(config.backing, buffer + done, length - done,
                                    offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -errno;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<int>(done);
}

int fs_write(const char* /*path*/, const char* buffer, std::size_t length, off_t offset,
             fuse_file_info* /*file*/) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t put = ::pwrite(config.backing, buffer + done, length - done,
                                     offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return put < 0 ? -errno : -EIO;
        }
        done += static_cast<std::size_t>(put);
    }
    return static_cast<int>(done);
}

int fs_fsync(const char* /*path*/, int /*data_only*/, fuse_file_info* /*file*/) {
    return ::fdatasync(config.backing) == 0 ? 0 : -errno;
}

void* fs_init(fuse_conn_info* /*connection*/, fuse_config* fuse) {
    // Every size asked is asked of this program, never of a cache.
    fuse->attr_timeout = 0;
    fuse->entry_timeout = 0;
    fuse->negative_timeout = 0;
    fuse->direct_io = 1;
    return nullptr;
}

// "A:B" into two numbers.
bool parse_pair(std::string_view text, std::uint64_t& first, std::string& second) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    first = std::strtoull(std::string(text.substr(0, colon)).c_str(), nullptr, 10);
    second = std::string(text.substr(colon + 1));
    return true;
}

int usage() {
    std::fputs(
        "usage: quorvane_test_fs BACKING MOUNTPOINT [--size=N] [--short=N] "
        "[--eio=FROM:TO] [--gap=FROM:TO] [--hold=AT:DIR]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    config.backing = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (config.backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const std::string_view option = argv[i];
        std::string rest;
        if (option.starts_with("--size=")) {
            config.size = std::strtoull(argv[i] + 7, nullptr, 10);
        } else if (option.starts_with("--short=")) {
            config.short_reads = std::strtoull(argv[i] + 8, nullptr, 10);
        } else if (option.starts_with("--eio=") &&
                   parse_pair(option.substr(6), config.eio_from, rest)) {
            config.eio_to = std::strtoull(rest.c_str(), nullptr, 10);
        } else if (option.starts_with("--gap=") &&
                   parse_pair(option.substr(6), config.gap_from, rest)) {
            config.gap_to = std::strtoull(rest.c_str(), nullptr, 10);
        } else if (std::uint64_t at = 0;
                   option.starts_with("--hold=") && parse_pair(option.substr(7), at, rest)) {
            config.hold_at = at;
            config.control = rest;
        } else {
            return usage();
        }
    }
    fuse_operations operations{};
    operations.getattr = fs_getattr;
    operations.readdir = fs_readdir;
    operations.open = fs_open;
    operations.read = fs_read;
    operations.write = fs_write;
    operations.fsync = fs_fsync;
    operations.init = fs_init;
    std::vector<char*> fuse_args{argv[0], const_cast<char*>("-f"), argv[2]};
    return fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, nullptr);
}
