#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "main/run_tool.h"

namespace {

// A parent may start the tool with standard input, output or error closed
// (`quorvane demo.dem >&-`, or a program that closed its descriptors before
// starting it). The next file opened would then get that number, and the
// lines meant for standard output would be written into the demo. Each one
// found closed is opened on the null device, before anything else is
// opened; where the null device cannot be opened (an empty root), the file
// layer still never keeps a file on descriptors 0 to 2.
void take_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number: this one, since those below it are open.
        const int null_fd = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (null_fd < 0) {
            return;
        }
        if (null_fd != fd) {
            (void)::dup2(null_fd, fd);
            (void)::close(null_fd);
        }
    }
}

// A signal's action set to ignore, whatever the parent left it as.
void ignore(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    (void)::sigemptyset(&action.sa_mask);
    (void)::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    take_closed_standard_descriptors();
    // A reader that goes away (`quorvane demo.dem | head -1`) must not end
    // a run that has patched the file: its lines are dropped, and the exit
    // status is still the run's.
    ignore(SIGPIPE);
    // A file-size limit (`ulimit -f`, a service's LimitFSIZE=) below a
    // marker makes the write there fail with EFBIG, which the run reports,
    // rather than end the process with SIGXFSZ and no line.
    ignore(SIGXFSZ);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return quorvane::run_tool(args);
}
