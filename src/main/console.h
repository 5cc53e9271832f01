// Standard output, one line at a time; one implementation per operating
// system (chosen by the build).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// Writes `text` (UTF-8) and a line end to standard output, the way the
// system's console programs end their lines, and flushes at once.
void write_line(std::string_view text);

// The same for standard error.
void write_error_line(std::string_view text);

// Which of standard output and standard error is the file at `path`
// itself, open for writing (`quorvane demo.dem >>demo.dem`): each line of
// the run would be written into it, so the file must not be opened. Such a
// stream is dropped at once (POSIX: closed; Windows: forgotten), so that
// not even the could-not-open line reaches the file. Neither where the
// path is no regular file (the open refuses it), or where it cannot be
// told (POSIX: the same device and inode; Windows: the same file on the
// same volume, asked only where a stream is a file on a disk).
struct standard_streams {
    bool output = false;
    bool error = false;
};
standard_streams streams_that_are(const std::string& path);

// Whether standard error is a terminal (on Windows, a console): the only
// place where a progress line is shown.
bool error_is_a_terminal();

// Whether a progress line may be drawn now: on POSIX systems only while
// this process is in the foreground of standard error's terminal, asked
// anew each time since a job can be moved between the foreground and the
// background during the run. A background job drawing there would write
// over what the user types, or be stopped (SIGTTOU, `stty tostop`) until
// brought back. On Windows always.
bool progress_in_foreground();

// How many characters a progress line on standard error's terminal may
// take without wrapping: one less than its width (on Windows, the console
// window's), asked anew on each call since the window can be resized; no
// limit where the width is unknown.
std::size_t progress_room();

// Shows `text` on standard error in place of the progress line shown
// before, the cursor left at the line's start, so that the next progress
// line or any other line is written over it; "" erases it. Nothing is
// written past `room` characters.
void show_progress(std::string_view text, std::size_t room);

}  // namespace quorvane
