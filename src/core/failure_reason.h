#pragma once
// Why the latest failure happened, in one line, where the code that failed knows more than its
// error number says: the driver library that was not found and the folders searched, a device
// missing or not opened. The operator's screen, the audit line and bexmond-query's error detail
// read it; the error number and its exit status stay as they are.
#include <string>

namespace Common {

void SetFailureReason(std::string reason);
void ClearFailureReason();
// The reason last set, "" when none.
std::string FailureReason();

}  // namespace Common
