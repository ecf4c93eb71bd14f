#include "modules/bmc/update/update_plan.h"

#include "core/error_codes.h"
#include "core/error_mgr.h"
#include "modules/bmc/update/controller_kinds.h"

namespace Module::Update {

using namespace QuorlHexFile_NS;

namespace {

bool Has(uint32_t word, uint32_t bit) { return (word & bit) != 0; }

// The secondary copy is the one the request names, never the primary; a request that names
// neither copy gets the kind's alternate address.
uint8_t SecondaryAddress(const QuorlBMCFWController_NS::ControllerKindRow& row, uint8_t requested) {
  for (uint8_t address : row.secondaryAddresses) {
    if (address != 0 && address == requested) return requested;
  }
  return row.alternateAddress;
}

}  // namespace

UpdatePlan DecodeRequest(const QuorlHexFile& request) {
  const uint32_t w = request.options;
  if (Has(w, kOptInvalidSetting)) Common::ThrowError(ErrorCode::kInvalidSetting);

  // Update only clears update-and-verify.
  const bool fourth = Has(w, kOptFourthOperation);
  const bool updateAndVerify = Has(w, kOptUpdateAndVerify) && !Has(w, kOptUpdateOnly);
  const bool verifyOnly = Has(w, kOptVerifyOnly);
  const bool updateOnly = Has(w, kOptUpdateOnly);
  if (fourth + updateAndVerify + verifyOnly + updateOnly != 1) {
    Common::ThrowError(ErrorCode::kInvalidParameters, "one operation");
  }
  if (Has(w, kOptStepWise) && !updateAndVerify && !updateOnly) {
    Common::ThrowError(ErrorCode::kInvalidParameters, "step-wise");
  }

  UpdatePlan plan;
  // Any kind outside the table is taken as the BMC.
  const QuorlBMCFWController_NS::ControllerKindRow& row = QuorlBMCFWController_NS::KindRow(request.controller);
  plan.kind = row.kind;
  const bool primary = Has(w, kOptPrimary), secondary = Has(w, kOptSecondary);
  if (!fourth) {
    if (primary == secondary) Common::ThrowError(ErrorCode::kInvalidParameters, "controller");
    if (secondary && row.secondaryRefusedCode) Common::ThrowError(row.secondaryRefusedCode);
  }
  plan.operation = fourth ? Operation::kFourth
                   : updateAndVerify ? Operation::kUpdateAndVerify
                   : verifyOnly      ? Operation::kVerify
                                     : Operation::kUpdate;

  plan.areas = {Has(w, kOptBootBlock), Has(w, kOptOpCode), Has(w, kOptPia), Has(w, kOptQvb3)};
  // The area bit 8000h belongs to other front ends: it counts as a chosen area, writes none here.
  const bool areas = plan.areas.any() || Has(w, kOptArea8000);
  if (plan.writes() && !areas) Common::ThrowError(ErrorCode::kNoAreasToUpdate);
  if (plan.operation == Operation::kVerify && !areas) Common::ThrowError(ErrorCode::kNoAreasToVerify);

  plan.address = row.defaultAddress;
  if (secondary && row.secondaryAddresses[0] != 0) {
    plan.address = SecondaryAddress(row, request.ipmbAddress);
  } else {
    plan.alternateAddress = row.alternateAddress;
  }

  plan.fileName = request.fileName;
  plan.binary = Has(w, kOptBinary);
  plan.platformCheck = !Has(w, kOptNoPlatformCheck);
  plan.downRevision = !Has(w, kOptNoDownRevision);
  // The request's transfer size: any value below FFFFh keeps the run on KCS, and a size other
  // than 0 caps the bytes per command.
  plan.interface = request.transferSize < 0xFFFF ? Interface::kKcs : Interface::kAny;
  plan.bufferLimit = request.transferSize;
  plan.force = request.forceUpdate;
  plan.restartBoot = request.restartBoot;
  plan.inTransferMode = Has(w, kOptInTransferMode);
  plan.restore = Has(w, kOptFullRestore) ? Restore::kFull
                 : Has(w, kOptRestore)   ? Restore::kConfiguration
                                         : Restore::kNone;
  plan.callback = request.callback;
  return plan;
}

}  // namespace Module::Update
