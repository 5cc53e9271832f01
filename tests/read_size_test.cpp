// The read size, and views or reads, that the kernel's report of its own
// mitigations chooses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "demo_patcher/file/read_size.h"
#include "test_support.h"

namespace quorvane {
namespace {

struct read_size_case {
    const char* name;
    std::optional<kernel_mitigations> reported;
    std::size_t expected;
    bool views;  // whether the file is looked at through views
    friend void PrintTo(const read_size_case& c, std::ostream* out) { *out << c.name; }
};

kernel_mitigations with(std::string return_stack, std::string retbleed = "Not affected",
                        std::string meltdown = "Not affected") {
    return {std::move(return_stack), std::move(retbleed), std::move(meltdown)};
}

const std::vector<read_size_case>& read_size_cases() {
    static const std::vector<read_size_case> cases{
        {"nothing_reported", std::nullopt, long_read_size, true},
        // An AMD EPYC of the Zen 4 generation: 1 MiB reads were the fastest
        // there by far, and views took 1.26 times as long as reads.
        {"safe_ret_without_microcode", with("Vulnerable: Safe RET, no microcode"), long_read_size,
         false},
        {"safe_ret", with("Mitigation: safe RET"), long_read_size, false},
        {"ibpb_on_every_entry", with("Mitigation: IBPB"), long_read_size, true},
        {"ibpb_on_vmexit_only", with("Mitigation: IBPB on VMEXIT only"), short_read_size, true},
        {"microcode_alone", with("Mitigation: microcode"), short_read_size, true},
        {"nothing_affected", with("Not affected"), short_read_size, true},
        // The Intel Xeon of the measurements: retpolines alone; views took
        // 0.80 times as long as reads.
        {"retbleed_unmitigated", with("Not affected", "Vulnerable"), short_read_size, true},
        {"untrained_return_thunk",
         with("Not affected", "Mitigation: untrained return thunk; SMT vulnerable"), long_read_size,
         false},
        {"ibrs", with("Not affected", "Mitigation: IBRS"), long_read_size, true},
        {"enhanced_ibrs", with("Not affected", "Mitigation: Enhanced IBRS"), short_read_size, true},
        {"page_table_isolation", with("Not affected", "Not affected", "Mitigation: PTI"),
         long_read_size, true},
        {"call_depth_stuffing", with("Not affected", "Mitigation: Stuffing"), long_read_size,
         false},
        {"only_some_lines_reported", with("", "", "Not affected"), short_read_size, true},
    };
    return cases;
}

class read_size_table : public ::testing::TestWithParam<read_size_case> {};

TEST_P(read_size_table, long_reads_where_kernel_calls_are_costly_or_unknown) {
    const read_size_case& c = GetParam();
    EXPECT_EQ(read_size_for(c.reported), c.expected);
}

TEST_P(read_size_table, views_unless_kernel_returns_are_costly) {
    const read_size_case& c = GetParam();
    EXPECT_EQ(views_pay_off(c.reported), c.views);
}

INSTANTIATE_TEST_SUITE_P(table, read_size_table, ::testing::ValuesIn(read_size_cases()),
                         testing::case_name{});

}  // namespace
}  // namespace quorvane
