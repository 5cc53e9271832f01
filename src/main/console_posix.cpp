#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console.h"
#include "progress.h"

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

bool error_is_a_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t progress_room() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return any_length;
    }
    return std::size_t{size.ws_col} - 1;
}

void show_progress(std::string_view text, std::size_t room) {
    const std::string line = progress_overwrite(text, progress_length, room);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace quorvane
