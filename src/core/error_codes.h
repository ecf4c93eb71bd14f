#pragma once
// Names for the engine error codes that several modules throw; texts live in ErrorMgr.
#include <cstdint>

namespace ErrorCode {

constexpr uint16_t kInvalidQuery = 1001;
constexpr uint16_t kOutOfMemory = 1006;
constexpr uint16_t kBmcInterface = 1026;
constexpr uint16_t kInvalidData = 1089;
constexpr uint16_t kOutOfRange = 1091;
constexpr uint16_t kOperationFailed = 1099;
constexpr uint16_t kNoIndex = 1105;
constexpr uint16_t kDriverInit = 1274;  // the IPMI driver could not be loaded or opened

}  // namespace ErrorCode
