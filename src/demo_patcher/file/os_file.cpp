// The parts of os_file that are the same on every system.
#include "demo_patcher/file/os_file.h"

#include <utility>

namespace quorvane {

mapped_view::mapped_view(mapped_view&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}

os_file::os_file(os_file&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}

os_file& os_file::operator=(os_file&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = std::exchange(other.handle_, no_handle);
    }
    return *this;
}

os_file::~os_file() { (void)close(); }

}  // namespace quorvane
