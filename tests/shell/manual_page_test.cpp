// The manual pages' exit-status table is written from the error catalog: every row, with the
// status the program ends with and the text it prints, in the template's place.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/error_table.h"
#include "program_run.h"
#include "shell/error_report.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ManualPage, ExitStatusTableHasEveryCatalogRowInTheTemplatesPlace) {
  BuildErrorTables();
  std::ofstream("page.in") << ".SH EXIT STATUS\n@EXIT_STATUS_TABLE@\n.SH EXAMPLES\n";
  const TestSupport::ProgramRun run =
      TestSupport::RunProgram({TestSupport::BuildPath("tools/manpage/exit_status_page"), "page.in", "page.8"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = Read("page.8");
  EXPECT_EQ(page.find(".SH EXIT STATUS\n.TS\n"), 0u) << page.substr(0, 200);
  EXPECT_NE(page.find(".TE\n.SH EXAMPLES\n"), std::string::npos);
  size_t at = 0, rows = 0;
  for (const ErrorManager::ErrorRow& row : ErrorManager::ErrorRows()) {
    const int32_t code = row.InShell() ? row.code : CodeOfEngineFailure(row.code);
    const std::string line = std::to_string(row.code) + "\t" + std::to_string(ExitStatusForError(code)) + "\tT{\n";
    const size_t found = page.find(line, at);
    ASSERT_NE(found, std::string::npos) << "no row, or out of order: " << line;
    at = found + line.size();
    ++rows;
  }
  EXPECT_EQ(rows, ErrorManager::ErrorRows().size());
  // Spot checks: the shell's words for a driver failure, and the one row that ends with status 1.
  EXPECT_NE(page.find("1274\t4\tT{\n\\&IPMI Driver Init Failed\nT}"), std::string::npos);
  EXPECT_NE(page.find("1172\t1\tT{\n"), std::string::npos);

  std::ofstream("plain.in") << ".SH EXIT STATUS\n";
  EXPECT_EQ(TestSupport::RunProgram({TestSupport::BuildPath("tools/manpage/exit_status_page"), "plain.in", "p.8"}).status,
            1);
}

}  // namespace
