// Lines end in CR LF, as Windows console programs' lines do. A console gets
// UTF-16 through WriteConsoleW, so any path reads correctly whatever the
// console's code page; a file or a pipe gets UTF-8.
#include "main/console_win32.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/long_path.h"
#include "common/system_path_win32.h"
#include "common/text_win32.h"
#include "common/wtf8.h"
#include "main/console.h"
#include "main/progress.h"

namespace quorvane {
namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           GetConsoleMode(handle, &mode) != 0;
}

// Whether `handle` is a value that names a handle of this process (or a
// console, which older Windows gives values of its own). Asks the handle
// table only, never the object, so a pipe with a read pending elsewhere
// cannot hold it up.
bool names_a_handle(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0 || is_console(handle);
}

// The C runtime's streams of standard output and error that are never
// written (forget_standard_handles_that_name_nothing).
bool output_stream_forgotten = false;
bool error_stream_forgotten = false;

void write_to_console(HANDLE console, std::wstring_view text) {
    DWORD written = 0;
    WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void write_line_to(DWORD which, std::FILE* stream, bool stream_forgotten, std::string_view text) {
    const HANDLE handle = GetStdHandle(which);
    if (is_console(handle)) {
        std::wstring line = to_utf16(text);
        line += L"\r\n";
        write_to_console(handle, line);
        return;
    }
    if (stream_forgotten) {
        return;
    }
    // Binary mode, so that the C runtime adds no second CR. A pipe or a
    // file gets valid UTF-8: a lone surrogate in a file name, which a
    // console can show, has no UTF-8 form and is written as U+FFFD.
    (void)_setmode(_fileno(stream), _O_BINARY);
    const std::string bytes = utf8_for_output(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fwrite("\r\n", 1, 2, stream);
    std::fflush(stream);
}

// How long the progress line on the console is, to blank what a shorter
// one leaves.
std::size_t progress_length = 0;

// A key that ends the wait: pressed, and not a modifier or lock key alone.
bool is_closing_key(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown == 0) {
        return false;
    }
    switch (record.Event.KeyEvent.wVirtualKeyCode) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
            return false;
        default:
            return true;
    }
}

}  // namespace

void forget_standard_handles_that_name_nothing() {
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && !names_a_handle(handle)) {
            SetStdHandle(which, nullptr);
        }
    }
    // The C runtime binds its descriptors at its start, before this: to the
    // standard handles that were valid then, and to what a parent's runtime
    // handed on, which it takes unchecked where that says a pipe.
    const auto names_nothing = [](int descriptor) {
        const auto value = _get_osfhandle(descriptor);
        // -1 and -2: bound to nothing, so never written anyway.
        return value != -1 && value != -2 && !names_a_handle(reinterpret_cast<HANDLE>(value));
    };
    output_stream_forgotten = names_nothing(_fileno(stdout));
    error_stream_forgotten = names_nothing(_fileno(stderr));
}

void write_line(std::string_view text) {
    write_line_to(STD_OUTPUT_HANDLE, stdout, output_stream_forgotten, text);
}

void write_error_line(std::string_view text) {
    write_line_to(STD_ERROR_HANDLE, stderr, error_stream_forgotten, text);
}

bool error_is_a_terminal() { return is_console(GetStdHandle(STD_ERROR_HANDLE)); }

standard_streams streams_that_are(const std::string& path) {
    // A device is refused by its path without an open (os_file), and so
    // never opened here either.
    const std::wstring typed = to_utf16(path);
    const std::wstring name = system_path(typed);
    if (path.empty() || names_a_device(typed) || names_a_device(name)) {
        return {};
    }
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    const auto is_a_file = [](HANDLE handle) {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
               GetFileType(handle) == FILE_TYPE_DISK;
    };
    if (!is_a_file(output) && !is_a_file(error)) {
        return {};  // a console or a pipe: the usual case, and no open
    }
    // Opened for no access at all and shared every way: asks which file it
    // is without disturbing anyone who has it open.
    const HANDLE file =
        CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};  // the open says why
    }
    BY_HANDLE_FILE_INFORMATION demo{};
    FILE_ID_INFO demo_id{};
    const bool known = GetFileInformationByHandle(file, &demo) != 0;
    const bool id_known =
        GetFileInformationByHandleEx(file, FileIdInfo, &demo_id, sizeof demo_id) != 0;
    CloseHandle(file);
    // The same file: the same volume and file index, as Windows gives them
    // for any file on a disk. Wine cannot say that of a handle inherited
    // from a Linux shell's redirection; it gives the 128-bit identifier
    // instead, on a volume 0, which then leaves the identifier alone to tell.
    const auto is_the_demo = [&](HANDLE handle) {
        if (!is_a_file(handle)) {
            return false;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle, &info) != 0) {
            return known && info.dwVolumeSerialNumber == demo.dwVolumeSerialNumber &&
                   info.nFileIndexHigh == demo.nFileIndexHigh &&
                   info.nFileIndexLow == demo.nFileIndexLow;
        }
        FILE_ID_INFO id{};
        if (!id_known || GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) == 0) {
            return false;
        }
        const bool same_volume =
            id.VolumeSerialNumber == demo_id.VolumeSerialNumber || id.VolumeSerialNumber == 0;
        return same_volume && std::memcmp(id.FileId.Identifier, demo_id.FileId.Identifier,
                                          sizeof id.FileId.Identifier) == 0;
    };
    const standard_streams found{is_the_demo(output), is_the_demo(error)};
    if (found.output) {
        SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
        output_stream_forgotten = true;
    }
    if (found.error) {
        SetStdHandle(STD_ERROR_HANDLE, nullptr);
        error_stream_forgotten = true;
    }
    return found;
}

// A console has no background jobs.
bool progress_in_foreground() { return true; }

std::size_t progress_room() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) {
        return any_length;
    }
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? static_cast<std::size_t>(width - 1) : any_length;
}

void show_progress(std::string_view text, std::size_t room) {
    write_to_console(GetStdHandle(STD_ERROR_HANDLE),
                     to_utf16(progress_overwrite(text, progress_length, room)));
}

bool console_is_the_tools_own() {
    // Started from Explorer (a double-click, or a file dropped on the
    // .exe), the tool is alone on a console that Windows made for it and
    // closes as soon as it ends. From cmd, PowerShell or a terminal the
    // console is shared; from a script or a front-end, input or output is
    // redirected. Only in the first case is there anyone to wait for.
    std::array<DWORD, 2> processes{};
    if (GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) != 1) {
        return false;
    }
    return is_console(GetStdHandle(STD_INPUT_HANDLE)) &&
           is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

void wait_for_a_key() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    write_to_console(out, L"Press any key to close this window.");
    // Keys pressed during the run were pressed before the question.
    FlushConsoleInputBuffer(in);
    INPUT_RECORD record{};
    DWORD got = 0;
    while (ReadConsoleInputW(in, &record, 1, &got) != 0 && got == 1) {
        if (is_closing_key(record)) {
            break;
        }
    }
    write_to_console(out, L"\r\n");
}

}  // namespace quorvane
