#pragma once
// The operator's answers from standard input: single keys and typed lines, read through one
// reader so that nothing one read takes belongs to the next (a pipe holding "y", a file name and
// more keys answers every question in turn).
#include <cstddef>
#include <string>

namespace Platform {

// Returns one key (0..255) read without echo, or -1 at end of input. On a terminal, keys typed
// ahead of the prompt are discarded first; from a pipe or file, exactly one byte is consumed.
// SIGINT, SIGTERM, SIGHUP or SIGQUIT during the read put the terminal's settings back before the
// signal takes effect as it would have; if the program handles it and goes on, so does the read.
// SIGTSTP puts them back before the program stops; when it continues (SIGCONT), the read takes
// the terminal again and shows the prompt on screen once more.
int ReadConsoleKey();

// Reads one line, with the terminal's own echo and line editing, a byte at a time, so a pipe
// keeps everything after the line's end for the reads that follow. The line comes without its
// end ("\n", "\r\n"); false at end of input before any byte. Stop and continue as for a key.
bool ReadConsoleLine(std::string& line);

// The question on the screen while a read waits for its answer, for the length of its scope:
// written to standard output again when the program continues after a stop.
class PromptOnScreen {
 public:
  explicit PromptOnScreen(std::string text);
  ~PromptOnScreen();
  PromptOnScreen(const PromptOnScreen&) = delete;
  PromptOnScreen& operator=(const PromptOnScreen&) = delete;

 private:
  std::string m_previous;
};

}  // namespace Platform
