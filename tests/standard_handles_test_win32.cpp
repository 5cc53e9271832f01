// A program that starts the tool may hand it standard handles that are not
// handles at all: NULL, INVALID_HANDLE_VALUE, the value of a handle that it
// closed before the start or did not let the tool inherit, or any value
// that no handle the tool inherits has. Such a value means nothing in the
// tool's process, and the tool's own open of the demo may be given the very
// same value, so that a line written through it would land in the demo.
// Each row starts the tool through CreateProcessW with STARTF_USESTDHANDLES
// and one such value for standard input, output or error (or all three),
// and checks that the run completes with 0, that the demo holds exactly the
// patched bytes and keeps its length, and that the streams that were valid
// get their usual lines. Some rows also hand the values to the tool's C
// runtime, in the table of descriptors that a parent's runtime passes on.
// (Wine hands the tool NULL, or handles of its own, for every value that is
// not an inheritable handle of its parent, and its runtime binds no
// descriptor to a value that names nothing; Windows hands such values over
// as they are.)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/text_win32.h"
#include "main/console_win32.h"
#include "main/run_tool.h"
#include "owned_handle_win32.h"
#include "test_support.h"

namespace quorvane::testing {
namespace {

// How one standard handle is given: a valid one (NUL for input, a file for
// output and error), or a bad one of some kind.
enum class kind {
    valid,
    null,             // NULL
    invalid,          // INVALID_HANDLE_VALUE
    closed,           // a handle of this process, closed just before the start
    not_inheritable,  // a handle of this process that the tool does not inherit
    free_value,       // a value that no handle the tool inherits has
};

struct given {
    kind how = kind::valid;
    int nth = 0;  // for free_value: the first, the second, ...
};

struct handles_case {
    std::string name;
    std::array<given, 3> handles;  // input, output, error
    BOOL inherit = TRUE;
    // Whether the same values also go in the table of open descriptors
    // that a parent's C runtime hands its child (see runtime_table).
    bool runtime_table = false;
    friend void PrintTo(const handles_case& c, std::ostream* out) { *out << c.name; }
};

std::string kind_name(const given& g) {
    switch (g.how) {
        case kind::valid:
            return "valid";
        case kind::null:
            return "null";
        case kind::invalid:
            return "invalid";
        case kind::closed:
            return "closed";
        case kind::not_inheritable:
            return "not_inheritable";
        case kind::free_value:
            return "free_value_" + std::to_string(g.nth);
    }
    return "?";
}

std::vector<handles_case> handles_cases() {
    constexpr std::array<const char*, 3> slots{"input", "output", "error"};
    std::vector<given> kinds{
        {kind::null}, {kind::invalid}, {kind::closed}, {kind::not_inheritable}};
    // The tool's own first handles fill some of the free values before it
    // opens the demo: the first 16 of them, so that one is likely the
    // demo's (under Wine a program that opens the demo first gets the 9th).
    for (int nth = 1; nth <= 16; ++nth) {
        kinds.push_back({kind::free_value, nth});
    }
    std::vector<handles_case> cases;
    for (const given& bad : kinds) {
        if (bad.how != kind::free_value || bad.nth <= 4) {
            for (std::size_t slot = 0; slot < slots.size(); ++slot) {
                handles_case c{std::string(slots.at(slot)) + "_" + kind_name(bad), {}, TRUE};
                c.handles.at(slot) = bad;
                cases.push_back(c);
            }
        }
        cases.push_back({"all_three_" + kind_name(bad), {bad, bad, bad}, TRUE});
        // Without inheritance at all, which Windows documents as wrong with
        // STARTF_USESTDHANDLES, and which a careless parent still does.
        cases.push_back(
            {"all_three_" + kind_name(bad) + "_no_inheritance", {bad, bad, bad}, FALSE});
        cases.push_back({"output_" + kind_name(bad) + "_in_the_runtime_table",
                         {given{}, bad, given{}},
                         TRUE,
                         true});
        cases.push_back(
            {"all_three_" + kind_name(bad) + "_in_the_runtime_table", {bad, bad, bad}, TRUE, true});
    }
    return cases;
}

// The `nth` value, counted from the smallest, that no inheritable handle of
// this process has: in the tool, which inherits exactly those, the first
// handles it opens itself, the demo among them, get such values.
HANDLE free_value(int nth) {
    for (std::uintptr_t value = 4;; value += 4) {
        DWORD flags = 0;
        const auto handle = reinterpret_cast<HANDLE>(value);
        if (GetHandleInformation(handle, &flags) == 0 || (flags & HANDLE_FLAG_INHERIT) == 0) {
            if (--nth == 0) {
                return handle;
            }
        }
    }
}

HANDLE open_file(const std::wstring& name, DWORD access, DWORD disposition, BOOL inheritable) {
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, inheritable};
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A demo with markers at its start, in its middle and in its last bytes.
std::string demo_bytes() {
    std::string bytes("HLDEMO\0\0+commandmenu", 20);
    for (std::size_t i = 0; bytes.size() < 100000; ++i) {
        bytes += static_cast<char>('a' + i % 26);
        if (i % 9973 == 0) {
            bytes += "+showscores";
        }
    }
    return bytes + "+commandmen";
}

// The table of open descriptors that a C runtime's spawn hands its child in
// STARTUPINFO's reserved fields, and the child's runtime takes as its own
// descriptors 0 to 2: their count, a flag byte each, then a handle each. A
// bad value goes in marked open and a pipe, which a runtime may take
// without asking the system whether it is a handle.
std::vector<unsigned char> runtime_table(const std::array<HANDLE, 3>& handles,
                                         const handles_case& c) {
    constexpr unsigned char open = 0x01;
    constexpr unsigned char pipe = 0x08;
    const auto count = static_cast<std::uint32_t>(handles.size());
    std::vector<unsigned char> table(sizeof count + handles.size() * (1 + sizeof(HANDLE)));
    std::memcpy(table.data(), &count, sizeof count);
    for (std::size_t fd = 0; fd < handles.size(); ++fd) {
        table.at(sizeof count + fd) = c.handles.at(fd).how == kind::valid ? open : open | pipe;
        std::memcpy(table.data() + sizeof count + handles.size() + fd * sizeof(HANDLE),
                    &handles.at(fd), sizeof(HANDLE));
    }
    return table;
}

struct handles_run {
    DWORD status = 0;
    std::string output;
    std::string errors;
};

// Starts the tool on `demo` with the standard handles that `c` gives, and
// waits for it to end.
handles_run run_with_handles(const handles_case& c, const temp_dir& dir, const std::string& demo) {
    const std::wstring output_name = to_utf16(dir.file("output.txt"));
    const std::wstring errors_name = to_utf16(dir.file("errors.txt"));
    owned_handle input(open_file(L"NUL", GENERIC_READ, OPEN_EXISTING, TRUE));
    owned_handle output(open_file(output_name, GENERIC_WRITE, CREATE_ALWAYS, TRUE));
    owned_handle errors(open_file(errors_name, GENERIC_WRITE, CREATE_ALWAYS, TRUE));
    owned_handle not_inherited(
        open_file(L"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FALSE));
    const std::array<HANDLE, 3> valid{input.get(), output.get(), errors.get()};
    for (const HANDLE handle : valid) {
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    }
    EXPECT_NE(not_inherited.get(), INVALID_HANDLE_VALUE);

    handles_run run;
    std::array<HANDLE, 3> given_handles{};
    for (std::size_t slot = 0; slot < given_handles.size(); ++slot) {
        const given& g = c.handles.at(slot);
        switch (g.how) {
            case kind::valid:
                given_handles.at(slot) = valid.at(slot);
                break;
            case kind::null:
                given_handles.at(slot) = nullptr;
                break;
            case kind::invalid:
                given_handles.at(slot) = INVALID_HANDLE_VALUE;
                break;
            case kind::closed: {
                // Opened as the parent's own standard handle would be, and
                // closed: its value is free again, here and in the tool.
                const HANDLE gone = open_file(L"NUL", GENERIC_WRITE, OPEN_EXISTING, TRUE);
                EXPECT_NE(gone, INVALID_HANDLE_VALUE);
                CloseHandle(gone);
                given_handles.at(slot) = gone;
                break;
            }
            case kind::not_inheritable:
                given_handles.at(slot) = not_inherited.get();
                break;
            case kind::free_value:
                given_handles.at(slot) = free_value(g.nth);
                break;
        }
    }

    std::wstring command_line =
        L"\"" + to_utf16(QUORVANE_BINARY) + L"\" \"" + to_utf16(demo) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = given_handles[0];
    startup.hStdOutput = given_handles[1];
    startup.hStdError = given_handles[2];
    std::vector<unsigned char> table;
    if (c.runtime_table) {
        table = runtime_table(given_handles, c);
        startup.cbReserved2 = static_cast<WORD>(table.size());
        startup.lpReserved2 = table.data();
    }
    PROCESS_INFORMATION process{};
    const std::wstring folder = dir.path().wstring();
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, c.inherit, 0, nullptr,
                       folder.c_str(), &startup, &process) == 0) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return run;
    }
    const owned_handle process_handle(process.hProcess);
    const owned_handle thread_handle(process.hThread);
    if (WaitForSingleObject(process_handle.get(), 60 * 1000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the tool did not end within 60 s";
        TerminateProcess(process_handle.get(), 128 + 9);
        WaitForSingleObject(process_handle.get(), INFINITE);
    }
    GetExitCodeProcess(process_handle.get(), &run.status);
    output.reset();
    errors.reset();
    run.output = read_file(dir.file("output.txt"));
    run.errors = read_file(dir.file("errors.txt"));
    return run;
}

class standard_handles : public ::testing::TestWithParam<handles_case> {
protected:
    temp_dir dir_;
};

TEST_P(standard_handles, never_let_a_line_reach_the_demo) {
    const handles_case& c = GetParam();
    const std::string demo = dir_.file("match.dem");
    const std::string original = demo_bytes();
    const reference_result expected = reference_patch(original);
    ASSERT_EQ(expected.command_menu, 2U);
    ASSERT_EQ(expected.scoreboard, 11U);
    write_file(demo, original);

    const handles_run run = run_with_handles(c, dir_, demo);
    EXPECT_EQ(run.status, 0U);
    const std::string now = read_file(demo);
    EXPECT_EQ(now.size(), original.size());
    EXPECT_TRUE(now == expected.bytes) << "the demo's bytes differ from the patched ones";

    // The streams that were valid get what they always get.
    EXPECT_EQ(run.output, c.handles[1].how == kind::valid
                              ? done_output(demo, expected.command_menu, expected.scoreboard)
                              : "");
    EXPECT_EQ(run.errors, "");
}

INSTANTIATE_TEST_SUITE_P(table, standard_handles, ::testing::ValuesIn(handles_cases()),
                         case_name{});

// What Wine will not hand over, made here in this process: the C runtime's
// standard output bound to a value that names nothing any more (its handle
// closed behind the runtime's back, as a runtime that handed it on unchecked
// would have it), and the demo then opened with that very value. The tool's
// first step at its start, then its run, in this process: the demo is
// patched and no line reaches it.
TEST(standard_output, bound_to_a_value_that_the_demo_then_gets_never_reaches_the_demo) {
    temp_dir dir;
    const std::string demo = dir.file("match.dem");
    const std::string original = demo_bytes();
    write_file(demo, original);

    std::fflush(stdout);
    const int saved = _dup(1);
    ASSERT_NE(saved, -1);
    const HANDLE saved_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE scratch =
        open_file(to_utf16(dir.file("scratch.txt")), GENERIC_WRITE, CREATE_ALWAYS, FALSE);
    const int scratch_descriptor =
        _open_osfhandle(reinterpret_cast<std::intptr_t>(scratch), _O_WRONLY | _O_BINARY);
    ASSERT_NE(scratch_descriptor, -1);
    ASSERT_EQ(_dup2(scratch_descriptor, 1), 0);
    const auto stale = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    CloseHandle(stale);  // behind the runtime's back: descriptor 1 keeps the value
    SetStdHandle(STD_OUTPUT_HANDLE, stale);

    // Handles held open until the next one opened gets that value again.
    std::vector<HANDLE> fillers;
    bool same_value = false;
    while (!same_value && fillers.size() < 4096) {
        const HANDLE next = open_file(L"NUL", GENERIC_READ, OPEN_EXISTING, FALSE);
        same_value = next == stale;
        if (same_value) {
            CloseHandle(next);
        } else {
            fillers.push_back(next);
        }
    }

    forget_standard_handles_that_name_nothing();
    const std::vector<std::string> args{demo};
    const int status = run_tool(args);
    std::fflush(stdout);

    // The demo is closed: the value names nothing again, and putting the
    // real standard output back closes nothing else.
    (void)_close(1);  // the value names nothing: only the descriptor is freed
    _dup2(saved, 1);
    _close(saved);
    _close(scratch_descriptor);
    SetStdHandle(STD_OUTPUT_HANDLE, saved_handle);
    forget_standard_handles_that_name_nothing();
    for (const HANDLE filler : fillers) {
        CloseHandle(filler);
    }

    ASSERT_TRUE(same_value) << "the system gave the demo another value: nothing was shown";
    EXPECT_EQ(status, 0);
    const std::string now = read_file(demo);
    EXPECT_EQ(now.size(), original.size());
    const std::string patched = reference_patch(original).bytes;
    const auto differs =
        std::mismatch(now.begin(), now.end(), patched.begin(), patched.end()).first;
    EXPECT_TRUE(now == patched) << "the demo differs from the patched bytes at byte "
                                << (differs - now.begin()) << ": "
                                << std::string(differs, now.end()).substr(0, 40);
}

}  // namespace
}  // namespace quorvane::testing
