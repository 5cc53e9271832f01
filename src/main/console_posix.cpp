#include <cstdio>

#include "console.h"

namespace quorvane {
namespace {

void write_line_to(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void write_line(std::string_view text) { write_line_to(stdout, text); }

void write_error_line(std::string_view text) { write_line_to(stderr, text); }

}  // namespace quorvane
