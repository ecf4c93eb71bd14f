// Writes a manual page from its template, with the line "@EXIT_STATUS_TABLE@" replaced by a tbl
// table of every error code: its number, the text printed after "Error " and the exit status,
// all read from the error catalog as the program itself reads them, so the page cannot drift.
// Usage: exit_status_page TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/error_table.h"
#include "shell/error_report.h"

namespace {

// Text as roff prints it: backslashes doubled; a leading dot or quote cannot start a request.
std::string Roff(const std::string& text) {
  std::string out = "\\&";
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Table() {
  BuildErrorTables();
  std::ostringstream out;
  out << ".TS\nallbox tab(\t);\nlb lb lb\nl l lx.\nCode\tStatus\tMessage\n";
  for (const ErrorManager::ErrorRow& row : ErrorManager::ErrorRows()) {
    // Each row as the program reports it: an engine failure whose number the shell also uses
    // for its own failure carries the engine's mark.
    const int32_t code = row.InShell() ? row.code : CodeOfEngineFailure(row.code);
    out << row.code << '\t' << ExitStatusForError(code) << "\tT{\n" << Roff(ErrorText(code)) << "\nT}\n";
  }
  out << ".TE\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: exit_status_page TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream page;
  bool placed = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "@EXIT_STATUS_TABLE@") {
      page << Table();
      placed = true;
    } else {
      page << line << '\n';
    }
  }
  if (!placed) {
    std::cerr << argv[1] << " has no @EXIT_STATUS_TABLE@ line\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << page.str();
  return out.good() ? 0 : 1;
}
