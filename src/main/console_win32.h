// The console window that Windows makes for a program started from
// Explorer, and closes the moment it ends.
#pragma once

namespace quorvane {

// True if the console holds this process alone and both standard input
// and standard output are that console: the tool was started from Explorer,
// so its window would close before anyone could read it. Asked once, at
// the start, before anything is printed.
bool console_is_the_tools_own();

// Writes "Press any key to close this window." to the console and waits
// for one key press (a modifier or lock key alone does not count). Returns
// at once if the console cannot be read.
void wait_for_a_key();

}  // namespace quorvane
