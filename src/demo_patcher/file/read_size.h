// How many bytes each read asks for, and whether the file is looked at
// through views or read, chosen once per run from what the kernel says of
// its own cost.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quorvane {

// The kernel's lines on the mitigations that make each of its calls and
// returns dearer (Linux: /sys/devices/system/cpu/vulnerabilities/), empty
// where it has none of that name.
struct kernel_mitigations {
    std::string return_stack;  // spec_rstack_overflow
    std::string retbleed;
    std::string meltdown;
};

inline constexpr std::size_t long_read_size = std::size_t{1} << 20;
inline constexpr std::size_t short_read_size = std::size_t{256} << 10;

// Whether the mitigations that the kernel reports make each of its calls
// costly: returns forced to mispredict ("safe RET", the return thunks of
// retbleed), a barrier on every entry (IBPB, IBRS), or a page-table switch
// (PTI). "Enhanced IBRS" and barriers on leaving a virtual machine alone
// cost a read nothing.
bool makes_calls_costly(const kernel_mitigations& mitigations);

// The read size for a system whose kernel reports `mitigations`, or reports
// nothing (nullopt): 1 MiB where each kernel call is costly or the cost is
// not known, 256 KiB elsewhere.
std::size_t read_size_for(const std::optional<kernel_mitigations>& mitigations);

// Whether the mitigations make every return within the kernel costly:
// each one forced to mispredict ("safe RET"), or taken through untrained
// return thunks or call-depth stuffing (retbleed).
bool makes_returns_costly(const kernel_mitigations& mitigations);

// Whether views are the faster way to look at the file on a system whose
// kernel reports `mitigations`: unless its returns are costly. Filling a
// view's page tables takes the kernel several calls and returns for each
// page, where a read copies its pages in one loop; with every return
// costly, reads are the faster (docs/performance.md has both processors).
// The cost of entering the kernel (PTI, IBPB, IBRS) counts for little
// here: a view is one call for 2 MiB. Where the kernel reports nothing,
// views.
bool views_pay_off(const std::optional<kernel_mitigations>& mitigations);

// What this system's kernel reports; nullopt where it reports nothing
// (another system, another processor, no /sys).
std::optional<kernel_mitigations> reported_mitigations();

}  // namespace quorvane
