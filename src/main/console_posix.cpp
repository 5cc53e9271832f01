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

void show_progress(std::string_view text) {
    const std::string line = progress_overwrite(text, progress_length);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace quorvane
