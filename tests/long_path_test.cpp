// Windows' path rules that the tool applies itself: the extended form that
// lets Windows open paths of 260 characters or more, and which paths name
// a device. Plain text work, so the tables run on every system. Under
// Windows (Wine) the whole conversion from a typed path, with the system's
// own GetFullPathNameW, is tested too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <array>

#include "common/system_path_win32.h"
#include "common/text_win32.h"
#endif

#include "common/long_path.h"
#include "test_support.h"

namespace quorvane {
namespace {

// A folder name of `n` characters.
std::wstring folder_of(std::size_t n) {
    std::wstring folder;
    folder.assign(n, L'd');
    return folder;
}

// "C:\\" and a file name: a full path of exactly `n` characters.
std::wstring full_of_length(std::size_t n) { return L"C:\\" + folder_of(n - 3); }

struct long_path_case {
    const char* name;
    std::wstring full_path;
    std::wstring expected;
    friend void PrintTo(const long_path_case& c, std::ostream* out) { *out << c.name; }
};

const std::vector<long_path_case>& long_path_cases() {
    static const std::vector<long_path_case> cases{
        {"short_stays", L"C:\\games\\a.dem", L"C:\\games\\a.dem"},
        {"full_length_259_stays", full_of_length(259), full_of_length(259)},
        {"full_length_260_takes_the_prefix", full_of_length(260), L"\\\\?\\" + full_of_length(260)},
        {"full_length_261_takes_the_prefix", full_of_length(261), L"\\\\?\\" + full_of_length(261)},
        {"unc", L"\\\\server\\share\\" + folder_of(260) + L"\\a.dem",
         L"\\\\?\\UNC\\server\\share\\" + folder_of(260) + L"\\a.dem"},
        {"unc_of_length_260", L"\\\\s\\" + folder_of(256), L"\\\\?\\UNC\\s\\" + folder_of(256)},
        // What GetFullPathNameW gives in an extended current folder.
        {"extended_stays", L"\\\\?\\C:\\" + folder_of(260), L"\\\\?\\C:\\" + folder_of(260)},
        {"extended_unc_stays", L"\\\\?\\UNC\\server\\share\\" + folder_of(260),
         L"\\\\?\\UNC\\server\\share\\" + folder_of(260)},
        {"device_namespace_stays", L"\\\\.\\" + folder_of(260), L"\\\\.\\" + folder_of(260)},
    };
    return cases;
}

class long_path : public ::testing::TestWithParam<long_path_case> {};

TEST_P(long_path, takes_the_extended_form_from_260_characters) {
    const long_path_case& c = GetParam();
    ASSERT_GE(c.full_path.size(), 2U);
    EXPECT_TRUE(extended_length_path(c.full_path) == c.expected);
}

INSTANTIATE_TEST_SUITE_P(table, long_path, ::testing::ValuesIn(long_path_cases()),
                         testing::case_name{});

// What Windows would take for a device, decided from the path alone.
struct device_case {
    const char* name;
    std::wstring path;
    bool device;
    friend void PrintTo(const device_case& c, std::ostream* out) { *out << c.name; }
};

const std::vector<device_case>& device_cases() {
    static const std::vector<device_case> cases{
        {"plain_file", L"demo.dem", false},
        {"file_in_a_folder", L"C:\\demos\\match.dem", false},
        {"name_starting_like_a_device", L"console.dem", false},
        {"com_without_a_digit", L"COMX.dem", false},
        {"com_with_two_digits", L"COM10", false},
        {"nul", L"NUL", true},
        {"lower_case_con", L"con", true},
        {"with_an_extension", L"nul.dem", true},
        {"with_trailing_dots_and_spaces", L"aux . .", true},
        {"in_a_folder", L"C:\\demos\\COM1.dem", true},
        {"forward_slashes", L"demos/lpt9", true},
        {"drive_relative", L"D:prn.txt", true},
        {"superscript_digit", L"COM\u00b9", true},
        {"console_input", L"CONIN$", true},
        {"device_namespace", L"\\\\.\\PhysicalDrive0", true},
        {"device_namespace_volume", L"\\\\.\\C:", true},
        {"device_namespace_forward_slashes", L"//./COM1", true},
        {"extended_file", L"\\\\?\\C:\\demos\\a.dem", false},
        {"extended_name_is_literal", L"\\\\?\\C:\\demos\\nul", false},
        {"extended_unc", L"\\\\?\\UNC\\server\\share\\a.dem", false},
        {"extended_volume_file", L"\\\\?\\Volume{1234}\\a.dem", false},
        {"extended_volume_itself", L"\\\\?\\Volume{1234}", true},
        {"extended_drive_itself", L"\\\\?\\C:", true},
        {"extended_global_root", L"\\\\?\\GLOBALROOT\\Device\\Null", true},
        {"nt_file", L"\\??\\C:\\a.dem", false},
        {"nt_device", L"\\??\\NUL", true},
        // Zero is a port number too; the device namespace is refused even
        // where a file path follows it.
        {"com_zero", L"COM0", true},
        {"lpt_zero_with_an_extension", L"lpt0.dem", true},
        {"device_namespace_file_path", L"\\\\.\\C:\\demos\\a.dem", true},
        {"device_namespace_pipe", L"\\\\.\\pipe\\name", true},
        // Named pipes and mailslots on any host, in every spelling.
        {"pipe_on_a_host", L"\\\\host\\pipe\\name", true},
        {"pipe_in_upper_case", L"\\\\HOST\\PIPE\\name.dem", true},
        {"pipe_share_alone", L"\\\\host\\pipe", true},
        {"pipe_forward_slashes", L"//host/Pipe/name", true},
        {"mailslot_on_a_host", L"\\\\host\\mailslot\\name", true},
        {"mailslot_on_every_host", L"\\\\*\\mailslot\\name", true},
        {"extended_unc_pipe", L"\\\\?\\UNC\\host\\pipe\\name", true},
        {"extended_unc_mailslot_mixed_case", L"\\\\?\\unc\\host\\MailSlot\\x", true},
        {"nt_unc_pipe", L"\\??\\UNC\\host\\pipe\\name", true},
        {"share_named_like_a_pipe", L"\\\\host\\pipes\\a.dem", false},
        {"folder_named_pipe_on_a_share", L"\\\\host\\share\\pipe\\a.dem", false},
        {"extended_unc_folder_named_mailslot", L"\\\\?\\UNC\\host\\share\\mailslot", false},
        {"plain_unc_file", L"\\\\server\\share\\a.dem", false},
    };
    return cases;
}

class device_path : public ::testing::TestWithParam<device_case> {};

TEST_P(device_path, is_told_from_a_file_by_its_form) {
    EXPECT_EQ(names_a_device(GetParam().path), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(table, device_path, ::testing::ValuesIn(device_cases()),
                         testing::case_name{});

#ifdef _WIN32
// The whole conversion, with Windows' own GetFullPathNameW, from a current
// folder made for the test.
class system_path_from : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved_.data()), 0U);
        ASSERT_NE(SetCurrentDirectoryW(dir_.path().c_str()), 0);
        std::wstring folder(MAX_PATH, L'\0');
        folder.resize(GetCurrentDirectoryW(MAX_PATH, folder.data()));
        base_ = folder;  // as Windows spells it, without a final backslash
        ASSERT_FALSE(base_.empty());
    }
    void TearDown() override { SetCurrentDirectoryW(saved_.data()); }

    testing::temp_dir dir_;
    std::array<wchar_t, MAX_PATH> saved_{};
    std::wstring base_;
};

TEST_F(system_path_from, windows_rules_then_the_extended_form_when_long) {
    std::wstring forward = base_;
    std::replace(forward.begin(), forward.end(), L'\\', L'/');
    const std::wstring drive = base_.substr(0, 2);  // "Z:" under Wine
    const struct {
        std::wstring typed;
        std::wstring expected;
    } rows[] = {
        {L"a.dem", base_ + L"\\a.dem"},
        {L"sub/../a.dem", base_ + L"\\a.dem"},
        {L".\\sub\\..\\a.dem", base_ + L"\\a.dem"},
        {L"a.dem. .", base_ + L"\\a.dem"},       // trailing dots and spaces go
        {drive + L"a.dem", base_ + L"\\a.dem"},  // the drive's own current folder
        {L"//?/" + forward.substr(0, 2) + L"/x/a.dem", L"\\\\?\\" + drive + L"\\x\\a.dem"},
        {L"\\??\\" + base_ + L"\\a.dem", L"\\??\\" + base_ + L"\\a.dem"},
        {L"\\\\?\\" + base_ + L"\\..\\a.dem. ", L"\\\\?\\" + base_ + L"\\..\\a.dem. "},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(system_path(row.typed) == row.expected)
            << to_utf8(row.typed) << " gave " << to_utf8(system_path(row.typed));
    }
    // A relative name under the current folder whose full path is 259,
    // 260 and 261 characters long: the threshold applies to the full path.
    for (const std::size_t full : {std::size_t{259}, std::size_t{260}, std::size_t{261}}) {
        ASSERT_LT(base_.size() + 2, full);
        const std::wstring name(full - base_.size() - 1, L'n');
        const std::wstring plain = base_ + L"\\" + name;
        ASSERT_EQ(plain.size(), full);
        const std::wstring expected = full < long_path_threshold ? plain : L"\\\\?\\" + plain;
        EXPECT_TRUE(system_path(name) == expected) << "full length " << full;
    }
    EXPECT_TRUE(names_a_device(system_path(L"nul")));
}
#endif

}  // namespace
}  // namespace quorvane
