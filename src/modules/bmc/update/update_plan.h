#pragma once
// What one update request asks for, decoded once from its option word and addresses. Every step
// of the update reads this plan; nothing below it looks at option bits.
#include <cstdint>
#include <string>

#include "core/quorl_hex_file.h"

class UpdateCallBackBase;

namespace Module::Update {

using QuorlHexFile_NS::QuorlFwController;

enum class Operation : uint8_t { kUpdate, kUpdateAndVerify, kVerify, kFourth };
// kAny: a BMC update may take its USB interface or disk; kKcs keeps the whole run on KCS.
enum class Interface : uint8_t { kAny, kKcs };
enum class Restore : uint8_t { kNone, kConfiguration, kFull };

struct Areas {
  bool boot = false, opCode = false, pia = false, qvb3 = false;
  bool any() const { return boot || opCode || pia || qvb3; }
};

struct UpdatePlan {
  std::string fileName;
  bool binary = false;
  QuorlFwController kind = QuorlHexFile_NS::QUORL_FW_BMC;
  uint8_t address = 0x20;
  // An HSC that does not answer at its primary address is tried at this one (0: none).
  uint8_t alternateAddress = 0;
  Areas areas;
  Operation operation = Operation::kUpdate;
  bool platformCheck = true;
  bool downRevision = true;  // an older image may be written
  Interface interface = Interface::kAny;
  // Bytes per program command are lowered to this (0: the controller's own size).
  uint16_t bufferLimit = 0;
  bool force = false;          // take the controller whatever its mode
  bool restartBoot = false;    // leave and enter transfer mode again after the boot block
  bool inTransferMode = false; // the front end found the BMC in transfer mode
  Restore restore = Restore::kNone;
  UpdateCallBackBase* callback = nullptr;

  bool writes() const { return operation == Operation::kUpdate || operation == Operation::kUpdateAndVerify; }
  bool verifies() const { return operation == Operation::kUpdateAndVerify || operation == Operation::kVerify; }
  bool kcsOnly() const { return interface == Interface::kKcs; }
};

// Decodes the request, checking its options in the order the errors are reported: 1004 for the
// invalid-setting bit, 1172 unless exactly one operation and one controller are asked for, the
// kind's refusal of the secondary controller (1001 for a BMC), 1228/1229 when no area is chosen.
UpdatePlan DecodeRequest(const QuorlHexFile_NS::QuorlHexFile& request);

}  // namespace Module::Update
