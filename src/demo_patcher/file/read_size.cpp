#include "demo_patcher/file/read_size.h"

#if defined(__linux__) && defined(__x86_64__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#endif

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quorvane {
namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

#if defined(__linux__) && defined(__x86_64__)
// The first line of the kernel's report at `path`, or nothing where it is
// not a regular file that can be read. Read without waiting and at most a
// few hundred bytes, whatever is found there: a FIFO or a device put in the
// report's place must neither hold up nor fill up a run.
std::optional<std::string> first_line_of(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    char text[256];
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do {
            got = ::read(fd, text, sizeof text);
        } while (got < 0 && errno == EINTR);
    }
    (void)::close(fd);
    if (got < 0) {
        return std::nullopt;
    }
    const std::string_view read(text, static_cast<std::size_t>(got));
    return std::string(read.substr(0, read.find('\n')));
}
#endif

}  // namespace

bool makes_calls_costly(const kernel_mitigations& mitigations) {
    const std::string return_stack = lowercase(mitigations.return_stack);
    const std::string retbleed = lowercase(mitigations.retbleed);
    const std::string meltdown = lowercase(mitigations.meltdown);
    // Every return in the kernel mispredicts, or every entry is a barrier;
    // the same barrier on leaving a virtual machine alone is not.
    if (has(return_stack, "safe ret") ||
        (has(return_stack, "ibpb") && !has(return_stack, "vmexit"))) {
        return true;
    }
    // Any retbleed mitigation but the enhanced IBRS of newer processors
    // costs each kernel entry or return: untrained return thunks, IBPB,
    // IBRS, call-depth stuffing.
    if (retbleed.starts_with("mitigation:") && !has(retbleed, "enhanced ibrs")) {
        return true;
    }
    return has(meltdown, "pti");
}

bool makes_returns_costly(const kernel_mitigations& mitigations) {
    const std::string return_stack = lowercase(mitigations.return_stack);
    const std::string retbleed = lowercase(mitigations.retbleed);
    return has(return_stack, "safe ret") ||
           (retbleed.starts_with("mitigation:") &&
            (has(retbleed, "return thunk") || has(retbleed, "stuffing")));
}

bool views_pay_off(const std::optional<kernel_mitigations>& mitigations) {
    return !mitigations || !makes_returns_costly(*mitigations);
}

std::size_t read_size_for(const std::optional<kernel_mitigations>& mitigations) {
    return !mitigations || makes_calls_costly(*mitigations) ? long_read_size : short_read_size;
}

std::optional<kernel_mitigations> reported_mitigations() {
#if defined(__linux__) && defined(__x86_64__)
    bool any = false;
    const auto line_of = [&any](const char* name) {
        auto line = first_line_of(std::string("/sys/devices/system/cpu/vulnerabilities/") + name);
        any = any || (line && !line->empty());
        return line.value_or(std::string());
    };
    kernel_mitigations mitigations{line_of("spec_rstack_overflow"), line_of("retbleed"),
                                   line_of("meltdown")};
    if (any) {
        return mitigations;
    }
#endif
    return std::nullopt;
}

}  // namespace quorvane
