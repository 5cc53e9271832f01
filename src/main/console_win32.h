// The console window that Windows makes for a program started from
// Explorer, and closes the moment it ends.
#pragma once

namespace quorvane {

// Forgets every standard handle, and every C runtime stream of standard
// output and error, whose value names no handle of this process: a parent
// may hand over a value that it closed or did not let the tool inherit,
// and the tool's own open of the demo may be given that very value later,
// when a line written through it would land in the demo. Such a standard
// handle becomes NULL and such a stream is never written; their lines are
// dropped. Called first, before anything is opened.
void forget_standard_handles_that_name_nothing();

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
