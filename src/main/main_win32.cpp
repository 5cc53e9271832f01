// The Windows entry point: the arguments arrive as UTF-16 and go on as
// UTF-8, so any path opens and echoes unchanged, whatever the code page.
// Started from Explorer, the tool keeps its window open until a key is
// pressed, so that its lines can be read. Before anything, a standard
// handle handed over as a value that names nothing is forgotten, so that
// no line can follow that value into the demo (console_win32.h).
#include <string>
#include <vector>

#include "common/text_win32.h"
#include "main/console_win32.h"
#include "main/run_tool.h"

int wmain(int argc, wchar_t** argv) {
    quorvane::forget_standard_handles_that_name_nothing();
    const bool keep_window_open = quorvane::console_is_the_tools_own();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(quorvane::to_utf8(argv[i]));
    }
    const int status = quorvane::run_tool(args);
    if (keep_window_open) {
        quorvane::wait_for_a_key();
    }
    return status;
}
