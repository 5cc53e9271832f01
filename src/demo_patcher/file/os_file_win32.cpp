// Windows file layer: CreateFileW, ReadFile and WriteFile at explicit
// offsets (OVERLAPPED on a synchronous handle), FlushFileBuffers, with the
// system's own message text for every error.
#include <windows.h>

#include <string_view>
#include <utility>

#include "common/long_path.h"
#include "common/system_path_win32.h"
#include "common/text_win32.h"
#include "demo_patcher/file/os_file.h"

namespace quorvane {
namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

io_error system_error(std::string_view operation, DWORD code) {
    std::string text(operation);
    text += " failed: ";
    text += system_message(code);
    return io_error{std::move(text)};
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xffffffffU);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    return where;
}

// The largest single transfer asked of the system.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

}  // namespace

std::optional<os_file> os_file::open_for_update(const std::string& path, std::string& reason) {
    const auto refuse = [&reason](std::string why) {
        reason = std::move(why);
        return std::nullopt;
    };
    if (path.empty()) {
        return refuse(system_message(ERROR_PATH_NOT_FOUND));
    }
    // Look before opening: merely opening some devices has effects, so a
    // device name or path and a directory are refused without an open.
    const std::wstring typed = to_utf16(path);
    const std::wstring name = system_path(typed);
    if (names_a_device(typed) || names_a_device(name)) {
        return refuse(std::string(not_a_regular_file));
    }
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return refuse(std::string(not_a_regular_file));
    }
    // Shared for reading and deleting, not for writing: a demo that
    // another program is still writing (the game recording it) is refused
    // with the system's reason, and nobody else writes while the tool runs,
    // so its writes never put bytes as they were read over newer ones. No
    // lock is taken beyond that.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return refuse(system_message(GetLastError()));
    }
    // The path may have been replaced since the look; check what was
    // opened, too, before any read.
    os_file file(reinterpret_cast<std::intptr_t>(handle));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return refuse(std::string(not_a_regular_file));
    }
    if (GetFileInformationByHandle(handle, &info) == 0) {
        return refuse(system_message(GetLastError()));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return refuse(std::string(not_a_regular_file));
    }
    return file;
}

io_result<std::uint64_t> os_file::size() const {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle_of(handle_), &size) == 0) {
        return {0, system_error("size", GetLastError())};
    }
    return {static_cast<std::uint64_t>(size.QuadPart), std::nullopt};
}

void os_file::advise_sequential() const noexcept {
    // Asked for at the open, with FILE_FLAG_SEQUENTIAL_SCAN.
}

void os_file::start_writeback(std::uint64_t /*offset*/, std::uint64_t /*length*/) const noexcept {}

std::optional<io_error> os_file::read_exact_at(std::uint64_t offset,
                                               std::span<unsigned char> dest) const {
    const std::uint64_t start = offset;
    while (!dest.empty()) {
        const std::size_t want = dest.size() < max_transfer ? dest.size() : max_transfer;
        OVERLAPPED where = at_offset(offset);
        DWORD got = 0;
        if (ReadFile(handle_of(handle_), dest.data(), static_cast<DWORD>(want), &got, &where) ==
            0) {
            const DWORD code = GetLastError();
            if (code != ERROR_HANDLE_EOF) {
                return system_error("read", code);
            }
            got = 0;
        }
        if (got == 0) {
            // The end of the file: cut short by another program, or never
            // as long as its size says; its size now tells which.
            return ended_early_error(start, offset, offset + dest.size(), size());
        }
        offset += got;
        dest = dest.subspan(got);
    }
    return std::nullopt;
}

// No view is ever made here (map_for_reading says why).
mapped_view::mapped_view(void* address, std::size_t length) noexcept
    : address_(address), length_(length) {}

mapped_view::~mapped_view() = default;

bool mapped_view::lost() const noexcept { return false; }

std::optional<mapped_view> os_file::map_for_reading(std::uint64_t /*offset*/,
                                                    std::size_t /*length*/) const {
    return std::nullopt;
}

std::optional<io_error> os_file::check_view(const mapped_view& /*view*/,
                                            std::uint64_t /*end*/) const {
    return std::nullopt;
}

std::optional<io_error> os_file::write_all_at(std::uint64_t offset,
                                              std::span<const unsigned char> src) const {
    while (!src.empty()) {
        const std::size_t want = src.size() < max_transfer ? src.size() : max_transfer;
        OVERLAPPED where = at_offset(offset);
        DWORD put = 0;
        if (WriteFile(handle_of(handle_), src.data(), static_cast<DWORD>(want), &put, &where) ==
            0) {
            return system_error("write", GetLastError());
        }
        if (put == 0) {
            return system_error("write", ERROR_WRITE_FAULT);
        }
        offset += put;
        src = src.subspan(put);
    }
    return std::nullopt;
}

std::optional<io_error> os_file::sync() const {
    if (FlushFileBuffers(handle_of(handle_)) == 0) {
        return system_error("sync", GetLastError());
    }
    return std::nullopt;
}

std::optional<io_error> os_file::close() {
    if (handle_ == no_handle) {
        return std::nullopt;
    }
    if (CloseHandle(handle_of(std::exchange(handle_, no_handle))) == 0) {
        return system_error("close", GetLastError());
    }
    return std::nullopt;
}

}  // namespace quorvane
