#pragma once
// Single-key reading from standard input, as the shell's prompts need it.

namespace Platform {

// Returns one key (0..255) read without echo, or -1 at end of input. On a terminal, keys typed
// ahead of the prompt are discarded first; from a pipe or file, exactly one byte is consumed.
// SIGINT, SIGTERM or SIGHUP during the read put the terminal's settings back before the signal
// takes effect as it would have; if the program handles it and goes on, so does the read.
int ReadConsoleKey();

}  // namespace Platform
