// Running programs on Windows: CreateProcessW with a pipe for the output.
#include <windows.h>

#include <array>
#include <stdexcept>

#include "common/text_win32.h"
#include "owned_handle_win32.h"
#include "test_support.h"

namespace quorvane::testing {
namespace {

using quorvane::to_utf16;

// Quotes one argument so that the C runtime's parser gives it back as it
// was: in double quotes, with backslashes doubled before a quote.
std::wstring quoted(const std::wstring& arg) {
    // An argument with no blank, tab, newline, vertical tab or quote goes bare. An empty one still
    // gets quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        // Backslashes are only counted here, and written once the next character shows what they
        // mean.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, each backslash is doubled and one more escapes the quote: a\"b becomes
        // "a\\\"b". Before anything else they stay as they were.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows any trailing backslashes, so they are doubled: `my dir\` becomes
    // "my dir\\".
    out.append(2 * backslashes, L'\\');
    out += L'"';
    return out;
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const output_watcher& watch,
                       unsigned timeout_seconds, const std::vector<std::string>& env,
                       const child_setup& in_child) {
    // The child here is started straight from CreateProcessW with the parent's environment, so
    // these requests throw instead of being dropped unseen.
    if (!env.empty() || in_child) {
        throw std::runtime_error(
            "run_program: extra environment entries and a child's set-up are POSIX only");
    }
    std::wstring command_line = quoted(to_utf16(program));
    for (const std::string& arg : args) {
        command_line += L' ';
        command_line += quoted(to_utf16(arg));
    }

    // Every handle made with these attributes is inheritable, and CreateProcessW below passes
    // inheritable handles on because its inherit argument is TRUE.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    owned_handle read_end;
    owned_handle write_end;
    if (CreatePipe(read_end.put(), write_end.put(), &inherit, 0) == 0) {
        throw std::runtime_error("CreatePipe failed");
    }
    // Only the write end goes to the child.
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    owned_handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));

    // Standard error goes to a file, read once the program ends, so that
    // neither pipe can fill up while the other is read.
    std::array<wchar_t, MAX_PATH + 1> temp_folder{};
    std::array<wchar_t, MAX_PATH + 1> errors_name{};
    if (GetTempPathW(static_cast<DWORD>(temp_folder.size()), temp_folder.data()) == 0 ||
        GetTempFileNameW(temp_folder.data(), L"qvt", 0, errors_name.data()) == 0) {
        throw std::runtime_error("cannot make a file for standard error");
    }
    // GetTempFileNameW with 0 creates the file; this opens it again, and it is deleted once its
    // last handle, the child's copy included, is closed.
    owned_handle errors(CreateFileW(errors_name.data(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherit, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (errors.get() == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open a file for standard error");
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in.get();
    startup.hStdOutput = write_end.get();
    startup.hStdError = errors.get();
    PROCESS_INFORMATION process{};
    const std::wstring folder = to_utf16(cwd);
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &process) == 0) {
        throw std::runtime_error("CreateProcessW failed for " + program);
    }
    owned_handle process_handle(process.hProcess);
    owned_handle thread_handle(process.hThread);
    // The parent's write end is closed so that ReadFile ends once the child's copy is closed. With
    // it left open, the read loop below would block for ever.
    write_end.reset();

    run_result result;
    std::array<char, 4096> chunk{};
    DWORD got = 0;
    // The loop ends on a failed read, which includes a broken pipe after the child has ended, or
    // on a read of zero bytes. `watch` sees all output so far after each chunk.
    while (ReadFile(read_end.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                    nullptr) != 0 &&
           got > 0) {
        result.output.append(chunk.data(), got);
        if (watch) {
            watch(result.output);
        }
    }
    if (WaitForSingleObject(process_handle.get(), timeout_seconds * 1000U) != WAIT_OBJECT_0) {
        // A child still running after the timeout is killed with 137, the status that the POSIX
        // wait_for reports for a death by SIGKILL.
        TerminateProcess(process_handle.get(), 128 + 9);
        WaitForSingleObject(process_handle.get(), INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process_handle.get(), &code);
    result.status = static_cast<int>(code);
    LARGE_INTEGER start{};
    // The child wrote through an inherited copy of this handle, which shares its file position, so
    // the position is put back to the start before the reads.
    SetFilePointerEx(errors.get(), start, nullptr, FILE_BEGIN);
    while (ReadFile(errors.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) !=
               0 &&
           got > 0) {
        result.errors.append(chunk.data(), got);
    }
    return result;
}

}  // namespace quorvane::testing
