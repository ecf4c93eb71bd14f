#pragma once
// The next-generation update of the newest platform family: the BMC takes the whole image
// between a start and a finish command, either as one file on the small USB disk it presents to
// the host or over KCS in 127-byte requests, then reports its status until the update ends.
// Every way out after the key handshake leaves update mode.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "modules/bmc/update/bmc_usb_disk.h"
#include "modules/bmc/update/mode_guard.h"
#include "modules/bmc/update/quorl_bmc_fw_controller.h"

namespace Module::Update {

class NextGenRoute {
 public:
  // disks: where the BMC's USB disk is looked for.
  NextGenRoute(QuorlBMCFWController_NS::QuorlBMCFWController& controller, Platform::BlockDevices& disks);

  // The whole image, on the BMC's USB disk first unless kcsOnly, else over KCS. Throws its
  // failures (2042, 2043, 1358, 1126 and the handshake's 2033 and 2034), always after leaving
  // update mode; a BMC that does not leave update mode after a good transfer is 2035.
  void Update(QuorlHexFileParser_NS::QuorlHexFileParser& image, bool kcsOnly);
  // The BMC said an AC power cycle finishes the update.
  bool acCycle() const { return m_acCycle; }

  // The BMC's USB disk attached (false when its attach failed or timed out, then detached).
  bool AttachUsb();
  // The device of the BMC's USB disk ("/dev/sdb") into buffer; false when there is none, or
  // its name does not fit in size characters.
  bool SearchBmcUsbDevice(char* buffer, size_t size);
  // The image as one file on the BMC's USB disk, named to the BMC: false when the route failed
  // (the caller goes on over KCS). The disk is detached on every path once attached.
  bool TransferImageUsb(const uint8_t* data, size_t size);

 private:
  // The key handshake into update mode, which updateMode leaves on every way out from the enter
  // on (2033 when the key cannot be read, 2034 when the enter is refused).
  void EnterUpdateMode(ModeGuard& updateMode);
  // True once the BMC's mode reads operational again.
  bool ExitUpdateMode();
  // Update control: operation 0 reads the status. Throws for the operations whose failure ends
  // the update (1 start, 2 finish, 6 detach, and the status read); false for the others.
  bool Control(uint8_t operation, std::span<const uint8_t> text, uint8_t& status);
  void ReadStatus(uint8_t& status, uint8_t& progress);
  bool SendOptions(uint8_t option);
  void TransferImageOverKcs(const uint8_t* data, size_t size);
  void PollStatus();
  bool WriteImageToUsbDisk(const uint8_t* data, size_t size);
  void DetachUsb();

  QuorlBMCFWController_NS::QuorlBMCFWController& m_c;
  QuorlBMCFWController_NS::BmcUsbDisk m_disk;
  bool m_acCycle = false;
};

}  // namespace Module::Update
