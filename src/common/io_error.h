#pragma once

#include <optional>
#include <string>

namespace quorvane {

// A failed file operation, as one line of text that names the operation and
// gives the system's reason, e.g. "read failed: Input/output error".
struct io_error {
    std::string text;
};

// A value, or the error that kept it from being had.
template <class T>
struct io_result {
    T value{};
    std::optional<io_error> error;
};

}  // namespace quorvane
