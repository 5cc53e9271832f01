#include "main/run_tool.h"

#include <chrono>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "demo_patcher/demo_patcher.h"
#include "main/console.h"
#include "main/progress.h"

namespace quorvane {
namespace {

// Joins the pieces into one line and writes it, flushed at once, so that
// each line shows as soon as it is printed (the progress line before a
// long read).
void print_line(std::initializer_list<std::string_view> pieces) {
    std::string line;
    for (const std::string_view piece : pieces) {
        line += piece;
    }
    write_line(line);
}

int run(std::span<const std::string> args) {
    if (args.size() != 1) {
        print_line({"Usage: Quorvane.exe <demofilename.dem>"});
        return exit_usage;
    }
    const std::string& path = args.front();

    const auto could_not_open = [&path](std::string_view reason) {
        print_line({"Could not open ", path});
        write_error_line("quorvane: " + path + ": " + std::string(reason));
        return exit_failed;
    };
    // Output sent into the demo itself would write every line into it.
    if (const standard_streams into = streams_that_are(path); into.output || into.error) {
        return could_not_open(std::string("it is this program's own ") +
                              (into.output && into.error ? "standard output and error"
                               : into.output             ? "standard output"
                                                         : "standard error") +
                              ", so its lines would be written into it");
    }
    demo_patcher patcher;
    if (!patcher.open_demo(path)) {
        return could_not_open(patcher.open_failure());
    }
    print_line({"Working on ", path, "..."});

    // On a terminal, a long run shows how far it has come, on standard
    // error, while it is in the terminal's foreground, and erases that line
    // before it prints the next one.
    std::optional<progress_meter> meter;
    demo_patcher::progress_callback on_read;
    if (error_is_a_terminal()) {
        meter.emplace(std::chrono::steady_clock::now());
        on_read = [&meter](std::uint64_t done, std::uint64_t total) {
            const auto now = std::chrono::steady_clock::now();
            if (!meter->due(now) || !progress_in_foreground()) {
                return;
            }
            // The terminal's width is asked only when a line is due.
            const std::size_t room = progress_room();
            if (auto text = meter->update(done, total, now, room)) {
                show_progress(*text, room);
            }
        };
    }
    const patch_outcome outcome = patcher.patch_markers(on_read);
    // Moved to the background since, the job leaves the line for the
    // terminal to scroll away rather than be stopped or draw over the shell.
    if (meter && meter->shown() && progress_in_foreground()) {
        show_progress("", progress_room());
    }
    if (outcome.error) {
        print_line({"Could not patch ", path, ": ", outcome.error->text});
        return exit_failed;
    }
    const std::string command_menu = std::to_string(outcome.counts.command_menu);
    const std::string scoreboard = std::to_string(outcome.counts.scoreboard);
    print_line(
        {"Removed ", command_menu, " commandmenu popups and ", scoreboard, " scoreboard popups!"});
    print_line({"Tasselbury 2005"});
    return exit_done;
}

}  // namespace

int run_tool(std::span<const std::string> args) {
    try {
        return run(args);
    } catch (const std::exception& error) {
        print_line({"Internal error: ", error.what()});
    } catch (...) {
        print_line({"Internal error"});
    }
    return exit_failed;
}

}  // namespace quorvane
