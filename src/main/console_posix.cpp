#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "main/console.h"
#include "main/progress.h"

namespace quorvane {
namespace {

void write_line_to(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// How long the progress line on the terminal is, to blank what a shorter
// one leaves.
std::size_t progress_length = 0;

}  // namespace

void write_line(std::string_view text) { write_line_to(stdout, text); }

void write_error_line(std::string_view text) { write_line_to(stderr, text); }

standard_streams streams_that_are(const std::string& path) {
    // Only a regular file can be a demo: anything else (a terminal, the
    // null device, a pipe as /dev/stdout) is the open's to refuse, with its
    // own reason.
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        return {};
    }
    const auto is_the_file = [&file](int fd) {
        struct stat stream {};
        const int flags = ::fcntl(fd, F_GETFL);
        return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(fd, &stream) == 0 &&
               stream.st_dev == file.st_dev && stream.st_ino == file.st_ino;
    };
    const standard_streams found{is_the_file(STDOUT_FILENO), is_the_file(STDERR_FILENO)};
    // Whatever is still buffered for them is dropped with them.
    if (found.output) {
        (void)::close(STDOUT_FILENO);
    }
    if (found.error) {
        (void)::close(STDERR_FILENO);
    }
    return found;
}

bool error_is_a_terminal() { return ::isatty(STDERR_FILENO) == 1; }

bool progress_in_foreground() {
    // No terminal, or one that is not this process's controlling terminal
    // (started with setsid): -1, never the group.
    const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
    return foreground != -1 && foreground == ::getpgrp();
}

std::size_t progress_room() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return any_length;
    }
    return std::size_t{size.ws_col} - 1;
}

void show_progress(std::string_view text, std::size_t room) {
    const std::string line = progress_overwrite(text, progress_length, room);
    // Moved to the background between the look at the foreground and this
    // write, the job would be stopped by SIGTTOU under `stty tostop`; while
    // the signal is blocked the terminal lets the write through instead.
    sigset_t ttou{};
    sigset_t before{};
    (void)::sigemptyset(&ttou);
    (void)::sigaddset(&ttou, SIGTTOU);
    const bool blocked = ::sigprocmask(SIG_BLOCK, &ttou, &before) == 0;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (blocked) {
        (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
    }
}

}  // namespace quorvane
