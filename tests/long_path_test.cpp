// The extended form that lets Windows open paths of 260 characters or more.
// Plain text work, so the table runs on every system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "long_path.h"
#include "test_support.h"

namespace quorvane {
namespace {

// A folder name that makes any path past it long.
const std::wstring deep(long_path_threshold, L'd');

struct long_path_case {
    const char* name;
    std::wstring path;
    std::wstring current_folder;
    std::wstring expected;
    friend void PrintTo(const long_path_case& c, std::ostream* out) { *out << c.name; }
};

const std::vector<long_path_case>& long_path_cases() {
    static const std::vector<long_path_case> cases{
        {"short_stays_as_given", L"demos/../a.dem", L"C:\\games", L"demos/../a.dem"},
        {"just_under_the_limit_stays", std::wstring(long_path_threshold - 1, L'a'), L"C:\\games",
         std::wstring(long_path_threshold - 1, L'a')},
        {"absolute", L"C:\\demos\\" + deep + L"\\a.dem", L"D:\\x",
         L"\\\\?\\C:\\demos\\" + deep + L"\\a.dem"},
        {"lower_case_drive", L"c:\\" + deep + L"\\a.dem", L"D:\\x",
         L"\\\\?\\C:\\" + deep + L"\\a.dem"},
        {"relative", deep + L"\\a.dem", L"C:\\games", L"\\\\?\\C:\\games\\" + deep + L"\\a.dem"},
        {"relative_with_dots", L".\\" + deep + L"\\..\\" + deep + L"\\.\\a.dem", L"C:\\games\\x",
         L"\\\\?\\C:\\games\\x\\" + deep + L"\\a.dem"},
        {"dot_dot_stops_at_the_root", L"..\\..\\..\\" + deep + L"\\a.dem", L"C:\\games",
         L"\\\\?\\C:\\" + deep + L"\\a.dem"},
        {"forward_slashes", L"C:/demos//" + deep + L"/a.dem", L"D:\\x",
         L"\\\\?\\C:\\demos\\" + deep + L"\\a.dem"},
        {"rooted_without_a_drive", L"\\demos\\" + deep + L"\\a.dem", L"E:\\games",
         L"\\\\?\\E:\\demos\\" + deep + L"\\a.dem"},
        {"drive_relative_on_the_current_drive", L"C:" + deep + L"\\a.dem", L"C:\\games",
         L"\\\\?\\C:\\games\\" + deep + L"\\a.dem"},
        {"drive_relative_on_another_drive", L"D:" + deep + L"\\a.dem", L"C:\\games",
         L"\\\\?\\D:\\" + deep + L"\\a.dem"},
        {"unc", L"\\\\server\\share\\" + deep + L"\\a.dem", L"C:\\games",
         L"\\\\?\\UNC\\server\\share\\" + deep + L"\\a.dem"},
        {"unc_with_forward_slashes_and_dot_dot", L"//server/share/../" + deep + L"/a.dem",
         L"C:\\games", L"\\\\?\\UNC\\server\\share\\" + deep + L"\\a.dem"},
        {"relative_in_a_unc_folder", deep + L"\\a.dem", L"\\\\server\\share\\games",
         L"\\\\?\\UNC\\server\\share\\games\\" + deep + L"\\a.dem"},
        {"relative_in_an_extended_folder", deep + L"\\a.dem", L"\\\\?\\C:\\games",
         L"\\\\?\\C:\\games\\" + deep + L"\\a.dem"},
        {"already_extended_stays", L"\\\\?\\C:\\" + deep + L"\\..\\a.dem", L"D:\\x",
         L"\\\\?\\C:\\" + deep + L"\\..\\a.dem"},
        {"device_namespace_stays", L"\\\\.\\" + deep, L"D:\\x", L"\\\\.\\" + deep},
    };
    return cases;
}

class long_path : public ::testing::TestWithParam<long_path_case> {};

TEST_P(long_path, takes_the_extended_form_only_when_long) {
    const long_path_case& c = GetParam();
    EXPECT_TRUE(extended_length_path(c.path, c.current_folder) == c.expected);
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
    };
    return cases;
}

class device_path : public ::testing::TestWithParam<device_case> {};

TEST_P(device_path, is_told_from_a_file_by_its_form) {
    EXPECT_EQ(names_a_device(GetParam().path), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(table, device_path, ::testing::ValuesIn(device_cases()),
                         testing::case_name{});

}  // namespace
}  // namespace quorvane
