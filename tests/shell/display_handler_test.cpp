/*
 * Checks what DisplayHandler prints by rendering into a temporary file and comparing the text read
 * back. RenderLine is tested one line at a time against fixed answers and a packet of placeholder
 * values. DisplayHandlerMain is tested against a small catalog of named rows, with a key reader
 * that counts its calls instead of waiting for a real key. ValidInvocation is process-wide state:
 * a test that reads it resets it first and resets it again when done.
 */
#include "shell/display_handler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Output of one rendering, read back from a temporary file.
class Sink {
 public:
  // Each Sink owns a fresh temporary file that is closed in the destructor, so every case starts
  // from empty output.
  Sink() : m_file(tmpfile()) {}
  ~Sink() { fclose(m_file); }
  FILE* file() { return m_file; }
  // Flushing first makes the handler's buffered writes reach the file before it is rewound and
  // read from the start, one byte at a time up to EOF.
  std::string Text() {
    fflush(m_file);
    std::string s;
    rewind(m_file);
    for (int c; (c = fgetc(m_file)) != EOF;) s += static_cast<char>(c);
    return s;
  }

 private:
  FILE* m_file;
};

// Builds a map with a single path, whose values are moved in.
XAnswerMap Answer(const std::string& path, std::vector<std::string> values) {
  XAnswerMap a;
  a[path].values = std::move(values);
  return a;
}

TEST(DisplayHandlerLine, PlaceholdersAndConditionsDecideWhatPrints) {
  // The only answer holds the BOOT path of a.hex with value 1.0. So a BOOT condition on a.hex
  // passes, an OP condition fails, and the BOOT answer line prints 1.0 after its label.
  const std::vector<XAnswerMap> answers = {Answer("/FILE/HEX/\"a.hex\"/BOOT", {"1.0"})};
  struct Case {
    const char* line;
    ActionPacket packet;
    const char* printed;
  } cases[] = {
      {"PlainText=Loading $packagename$", {{"packagename", "a.hex"}}, "Loading a.hex"},
      {"PlainText=Loading $packagename$", {}, ""},
      {"PlainText=Loading $packagename|none$", {}, "Loading none"},
      {"PlainText=[$packagename|none$]", {{"packagename", ""}}, "[]"},
      // path conditions
      {"PlainText=boot ?/FILE/HEX/\"$packagename$\"/BOOT", {{"packagename", "a.hex"}}, "boot "},
      {"PlainText=op ?/FILE/HEX/\"$packagename$\"/OP", {{"packagename", "a.hex"}}, ""},
      // a condition without '/' only carries its placeholder
      {"PlainText=Boot Block \t?$bootcode$", {{"bootcode", "TRUE"}}, "Boot Block \t"},
      {"PlainText=Boot Block \t?$bootcode$", {}, ""},
      // negation
      {"PlainText=at 0xc0~$secondary$", {}, "at 0xc0"},
      {"PlainText=at 0xc0~$secondary$", {{"secondary", "TRUE"}}, ""},
      {"PlainText=at 0xc2?$secondary$", {{"secondary", "TRUE"}}, "at 0xc2"},
      {"PlainText=a~b", {}, "a~b"},
      // literal question mark
      {"PlainText=\n-/?   help", {}, "\n-?   help"},
      {"PlainText=[-/? | -h] x?y", {}, "[-? | -h] x?y"},
      // values are text, whatever they hold
      {"PlainText=on $packagename$?/FILE/HEX/\"a.hex\"/BOOT", {{"packagename", "b?=~.hex"}},
       "on b?=~.hex"},
      // answer lines: label and value, only for paths an answer holds
      {"/FILE/HEX/\"$packagename$\"/BOOT=\nBoot \t?$bootcode$",
       {{"packagename", "a.hex"}, {"bootcode", "TRUE"}}, "\nBoot \t1.0"},
      {"/FILE/HEX/\"$packagename$\"/OP=\nOp \t?$opecode$",
       {{"packagename", "a.hex"}, {"opecode", "TRUE"}}, ""},
  };
  // Each case gets its own sink and handler, so no output carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Sink out;
    DisplayHandler display(out.file());
    EXPECT_TRUE(display.RenderLine(c.line, 20, answers, c.packet));
    EXPECT_EQ(out.Text(), c.printed);
  }
}

TEST(DisplayHandlerLine, AnswerLinesPrintEveryValueOfEveryAnswerHoldingThePath) {
  // "/P" is held by the first and third answers and "/Q" by neither line. Output follows the
  // answers' order and then each answer's values, giving 1, 2, then 3, each behind the label "\nv
  // ".
  const std::vector<XAnswerMap> answers = {Answer("/P", {"1", "2"}), Answer("/Q", {"x"}),
                                           Answer("/P", {"3"})};
  Sink out;
  DisplayHandler display(out.file());
  display.RenderLine("/P=\nv ", 20, answers, {});
  EXPECT_EQ(out.Text(), "\nv 1\nv 2\nv 3");
}

// The second entry has no '='. Per the case below, rendering prints "one", reports the error and
// stops, so "two" and the header never print.
constexpr std::array<const char*, 4> kBrokenLines = {"PlainText=one", "no equals sign",
                                                     "PlainText=two", "UtilityHeader=test"};
// The expected output shows "UtilityHeader=test" replaced by the lines of the
// TEST_HEADER_RELEASE_MODE row. The "Invalid Invocation" text is what clears the process flag in
// the test further down.
constexpr std::array<const char*, 4> kHeaderLines = {"UtilityHeader=test", "PlainText=a",
                                                     "PlainText=Invalid Invocation", "PlainText=b"};
constexpr std::array<const char*, 2> kTestHeader = {"H1\n", "H2\n"};
// The WaitForKeyPress entry sits between two prints, so a pause shows up between "a" and "b".
constexpr std::array<const char*, 3> kPause = {"PlainText=a", "WaitForKeyPress=x", "PlainText=b"};
constexpr std::array<const char*, 12> kLong = {"PlainText=0", "PlainText=1", "PlainText=2",
                                               "PlainText=3", "PlainText=4", "PlainText=5",
                                               "PlainText=6", "PlainText=7", "PlainText=8",
                                               "PlainText=9", "PlainText=10", "PlainText=11"};
// Rows are matched by action name exactly: "Headed" is found, while "headed" and "absent" are
// reported as missing.
constexpr DisplayCatalog::DisplayRow kRows[] = {
    {"broken", kBrokenLines}, {"Headed", kHeaderLines}, {"long", kLong},
    {"pause", kPause},        {"TEST_HEADER_RELEASE_MODE", kTestHeader},
};
constexpr DisplayCatalog::Catalog kCatalog{
    kRows, ActionCatalog::GroupByLetter(std::span<const DisplayCatalog::DisplayRow>(kRows))};

// Counts calls to the key reader so a test can tell whether a pause happened. Cases reset it to 0
// before rendering.
int g_keys = 0;
// Always answers with a carriage return.
char CountingKey() {
  ++g_keys;
  return '\r';
}

// Renders with the test catalog and counting key reader and no answers. The result goes into ok
// only when a pointer is given.
std::string Render(const ActionPacket& packet, bool* ok = nullptr) {
  Sink out;
  DisplayHandler display(out.file(), kCatalog, &CountingKey);
  const bool r = display.DisplayHandlerMain({}, packet);
  if (ok) *ok = r;
  return out.Text();
}

TEST(DisplayHandlerMain, RendersRowsAndReportsWhatIsMissing) {
  struct Case {
    ActionPacket packet;
    bool ok;
    const char* printed;
  } cases[] = {
      {{}, false, "Action Name not found in the Map\n"},
      {{{"ActionName", "absent"}}, false, "Action name not found in the diaplay table\n"},
      {{{"ActionName", "headed"}}, false, "Action name not found in the diaplay table\n"},
      {{{"ActionName", "7up"}}, false, "Action name not found in the diaplay table\n"},
      // a malformed line ends the rendering
      {{{"ActionName", "broken"}}, true,
       "oneinvalid entry in the data table, expected '=' character\n"},
      // the header row is found ignoring case
      {{{"ActionName", "Headed"}}, true, "H1\nH2\naInvalid Invocationb"},
      {{{"ActionName", "long"}, {"DisplayHeaders", "n"}}, true, "1011"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    // Starting ok at the opposite of the expected result makes the check fail unless Render stores
    // the right value.
    bool ok = !c.ok;
    EXPECT_EQ(Render(c.packet, &ok), c.printed);
    EXPECT_EQ(ok, c.ok);
  }
}

// The reset before the renders keeps earlier tests from deciding the first check. The reset after
// leaves the flag set for later tests.
TEST(DisplayHandlerMain, InvalidInvocationClearsTheProcessFlag) {
  DisplayHandler::ResetValidInvocation();
  Render({{"ActionName", "long"}});
  EXPECT_TRUE(DisplayHandler::ValidInvocation());
  Render({{"ActionName", "Headed"}});
  EXPECT_FALSE(DisplayHandler::ValidInvocation());
  DisplayHandler::ResetValidInvocation();
}

// Only noninteractive and filterindex both TRUE skip the pause; noninteractive alone still waits
// for a key.
TEST(DisplayHandlerMain, KeyPressPausesUnlessFilteredNonInteractive) {
  struct Case {
    ActionPacket extra;
    bool pauses;
  } cases[] = {
      {{}, true},
      {{{"noninteractive", "TRUE"}}, true},
      {{{"noninteractive", "TRUE"}, {"filterindex", "FALSE"}}, true},
      {{{"noninteractive", "TRUE"}, {"filterindex", "TRUE"}}, false},
  };
  for (const Case& c : cases) {
    ActionPacket packet = c.extra;
    packet["ActionName"] = "pause";
    g_keys = 0;
    const std::string printed = Render(packet);
    // A pause prints a newline and the prompt, reads one key, then sends the ANSI clear-screen and
    // cursor-home sequences before continuing.
    EXPECT_EQ(printed, c.pauses ? "a\nPress ENTER to continue...\033[2J\033[Hb" : "ab");
    EXPECT_EQ(g_keys, c.pauses ? 1 : 0);
  }
}

}  // namespace
