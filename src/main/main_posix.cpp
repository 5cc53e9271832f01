#include <csignal>
#include <string>
#include <vector>

#include "run_tool.h"

int main(int argc, char** argv) {
    // A reader that goes away (`quorvane demo.dem | head -1`) must not end
    // a run that has patched the file: its lines are dropped, and the exit
    // status is still the run's.
    (void)std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return quorvane::run_tool(args);
}
