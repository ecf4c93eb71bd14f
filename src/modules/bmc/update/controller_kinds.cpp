#include "modules/bmc/update/controller_kinds.h"

namespace Module::QuorlBMCFWController_NS {
namespace {

using QuorlHexFile_NS::QUORL_FW_BMC;
using QuorlHexFile_NS::QUORL_FW_HSC;
using QuorlHexFile_NS::QUORL_FW_LCP;
using QuorlHexFile_NS::QUORL_FW_ME;

constexpr ControllerKindRow kKinds[] = {
    {QUORL_FW_BMC, "BMC", 0x20, true, "/BMC/FIRMWARE/XFERMODE", "/BMC/FIRMWARE/XFERMODE", false,
     "Error BMC Firmware is not transitioning to Operation Mode.\n", true, ChecksumWidth::kWords,
     BufferSource::kKcsBufferQuery, 16, 0, 0, false},
    {QUORL_FW_HSC, "HSC", 0xC0, true, "/HSC/FIRMWARE/XFERMODE", "/HSC/FIRMWARE/XFERMODE", false,
     "Error HSC Firmware is not transitioning to Operation Mode.\n", true, ChecksumWidth::kBytes,
     BufferSource::kIpmbBufferQuery, 16, 0, 0, true},
    {QUORL_FW_LCP, "LCP", 0x22, true, "/BMC/FIRMWARE/XFERMODE", "/LCP_BOOTCODE/FIRMWARE/XFERMODE",
     false, "Error BMC Firmware is not transitioning to Operation Mode.\n", false,
     ChecksumWidth::kWords, BufferSource::kFixed, 16, 0, 16, false},
    {QUORL_FW_ME, "ME", 0x2C, false, "/BMC/FIRMWARE/RESETME", "/BMC/FIRMWARE/COLDRESETME", true,
     "Error BMC Firmware is not transitioning to Operation Mode.\n", true, ChecksumWidth::kWords,
     BufferSource::kFixed, 16, 22, 0, false},
};

}  // namespace

const ControllerKindRow& KindRow(QuorlFwController kind) {
  for (const ControllerKindRow& row : kKinds) {
    if (row.kind == kind) return row;
  }
  return kKinds[0];
}

}  // namespace Module::QuorlBMCFWController_NS
