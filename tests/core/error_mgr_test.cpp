/*
 * Checks the error types the engine relies on. A ResultStatus keeps an ordered list of records,
 * and both copy construction and assignment copy that list whole. Its value is the first record's
 * code. The ErrorMgr singleton maps engine codes to texts and adds an empty entry the first time a
 * missing code is read. Common::ThrowError builds and throws a one-record ResultStatus: the
 * message is the code's text template with one argument filled in, and the record carries the
 * given detail and command.
 */
#include "core/error_mgr.h"

#include <gtest/gtest.h>

#include "core/result_status.h"

namespace {

TEST(ResultStatus, CopyKeepsEveryRecordAndFirstCodeIsTheValue) {
  // A default-built ResultStatus reads 0 as its value.
  EXPECT_EQ(ResultStatus().getval(), 0);

  ResultStatus first(1089, "Invalid Data.", "/BMC/INFO", 1);
  RStatus inner;
  inner.code = 1026;
  inner.message = "BMC Interface Error";
  first.Insert(inner);
  ResultStatus copy(first);
  ResultStatus assigned;
  assigned = first;
  // Both objects get the same checks, so a copy that dropped or reordered the inserted second
  // record fails either way.
  for (const ResultStatus* s : {&copy, &assigned}) {
    ASSERT_EQ(s->Get().size(), 2u);
    EXPECT_EQ(s->getval(), 1089);
    EXPECT_EQ(s->Get()[0].detail, "/BMC/INFO");
    EXPECT_EQ(s->Get()[0].command, 1);
    EXPECT_EQ(s->Get()[1].code, 1026);
    EXPECT_EQ(s->Get()[1].message, "BMC Interface Error");
  }

  // With two numbers the first goes to the first record's auxCode and the second is the value.
  // Here getval reads 1161, 7 stays as the aux code, and detail defaults to empty.
  const ResultStatus twoCode(7, 1161, "Error in allocating dynamic memory.");
  EXPECT_EQ(twoCode.getval(), 1161);
  EXPECT_EQ(twoCode.Get()[0].auxCode, 7);
  EXPECT_EQ(twoCode.Get()[0].detail, "");
}

TEST(ErrorMgr, EngineTexts) {
  const std::pair<int32_t, const char*> rows[] = {
      {1001, "Invalid Query"},
      {1026, "BMC Interface Error"},
      {1105, "Index Data is not available"},
      {1123, "Device did not enter FW transfer mode"},
      {1126, "Firmware update failed"},
      {1135, " File Type and File Name need to be given"},
      {1172, "Invalid parameters passed, please check the usage of utility."},
      {1221, "Unknown Boot Device Info Block."},
      {1247, "Controller is busy."},
      {1266, "Failed to get lock."},
      {1274, "IPMI driver initialization failed."},
      // The engine's meaning of the numbers the shell also uses for the operator's aborts.
      {2001, "The given IPMI resource is not available."},
      {2002, "Invalid IPMI command."},
      {2004, "Controller timout Error."},
      {2018, "BMC downgrade is not allowed."},
      {2033, "Read BMC update key failed."},
      {2045, "Transfer BMC image failed."},
  };
  auto& table = ErrorManager::ErrorMgr::GetInstance();
  // The code is streamed with each mismatch, so a failing row names itself.
  for (const auto& [code, text] : rows) EXPECT_EQ(table.Get(code), text) << code;
}

TEST(ErrorMgr, MissingCodeReadsEmptyAndKeepsAnEntry) {
  auto& table = ErrorManager::ErrorMgr::GetInstance();
  // Get on a missing code inserts an empty text. Size grows by one on the first read of 2015 and
  // not on the second.
  const size_t before = table.Size();
  EXPECT_EQ(table.Get(2015), "");  // a front-end-only text; the engine has none
  EXPECT_EQ(table.Size(), before + 1);
  EXPECT_EQ(table.Get(2015), "");
  EXPECT_EQ(table.Size(), before + 1);
  EXPECT_EQ(table.Get(ErrorCode::kUserAbortedAction), "");  // the shell's own, not the engine's
}

TEST(ThrowError, FillsTemplateAndCarriesDetailAndCommand) {
  struct Case {
    uint16_t code;
    const char* detail;
    _XCOMMAND command;
    const char* arg;
    const char* message;
  };
  const Case cases[] = {
      {1007, "open", 2, "/dev/ipmi0", "Error in opening device \"/dev/ipmi0\""},
      {1007, "", 0, "", "Error in opening device \"\""},
      {1001, "/X", 2, "ignored", "Invalid Query"},
      {1184, "", 0, "", ""},  // not in the engine table: the code still travels
  };
  // The template's %s takes arg. 1007 with "/dev/ipmi0" gives the quoted path, and an empty arg
  // leaves empty quotes. 1001 has no placeholder, so "ignored" is dropped. 1184 has no text, so
  // the message is empty while getval still reads 1184.
  for (const Case& c : cases) {
    try {
      Common::ThrowError(c.code, c.detail, c.command, c.arg);
    } catch (const ResultStatus& e) {
      ASSERT_EQ(e.Get().size(), 1u);
      EXPECT_EQ(e.getval(), c.code);
      EXPECT_EQ(e.Get()[0].message, c.message);
      EXPECT_EQ(e.Get()[0].detail, c.detail);
      EXPECT_EQ(e.Get()[0].command, c.command);
    }
  }
}

}  // namespace
