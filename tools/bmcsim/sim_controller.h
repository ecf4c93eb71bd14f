#pragma once
// One simulated management controller: its flash (a plain byte array), its mode and the
// controller side of the firmware transfer, staged-area and next-generation command sets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flash_info.h"
#include "qmp_client.h"
#include "sim_config.h"

namespace BmcSim {

// AddIn: the remote-management add-in module at 28h, which answers Get Device ID only; its
// presence is what the tool's add-in probe looks for.
enum class Kind : uint8_t { Bmc = 1, Hsc = 2, Lcp = 3, Me = 4, AddIn = 5 };

// Controller kind by IPMB address: 20h BMC, C0h/C2h HSC, 22h LCP, 2Ch ME, 28h add-in module.
bool kindForAddress(uint8_t addr, Kind& kind);

// The host interfaces a request can come on: the system interface (KCS) or the BMC's USB
// interface, which carries program blocks of up to kUsbBlock bytes.
enum : uint8_t { kInterfaceKcs = 0, kInterfaceUsb = 1 };
constexpr uint16_t kUsbBlock = 32768;

struct Request {
  uint8_t netFn = 0, cmd = 0;
  std::vector<uint8_t> data;
  uint8_t interface = kInterfaceKcs;
};

struct Response {
  uint8_t cc = 0;
  std::vector<uint8_t> data;
};

// Faults that change what a command does rather than whether it is answered.
struct FaultHint {
  int corruptIndex = -1;   // flip this byte of the written data
  bool stayInTransfer = false;
};

// Completion codes the controllers answer.
enum : uint8_t {
  kCcOk = 0x00,
  kCcInvalidCommand = 0xC1,
  kCcLength = 0xC7,
  kCcOutOfRange = 0xC9,
  kCcInvalidData = 0xCC,
  kCcNotInState = 0xD5,
  kCcNoData = 0x80,
  kCcNoController = 0x83,
  kCcBusy = 0xC0,
};

// Staged-area status values answered by the update-status command.
enum : uint8_t { kStageIdle = 0, kStageReady = 1, kStageOpen = 2, kStageBad = 3 };

class Controller {
 public:
  Controller(uint8_t addr, Kind kind, std::vector<uint8_t> flash, const SimConfig& cfg);
  ~Controller();

  Response handle(const Request& rq, const FaultHint& hint = {});

  uint8_t addr() const { return m_addr; }
  Kind kind() const { return m_kind; }
  const std::vector<uint8_t>& flash() const { return m_flash; }
  bool inTransferMode() const { return m_transfer; }
  bool inUpdateMode() const { return m_updateMode; }
  bool usbAttached() const { return m_usbAttached; }
  const std::string& usbError() const { return m_usbError; }
  uint8_t frontPanel() const { return m_frontPanel; }
  unsigned restores() const { return m_restores; }
  unsigned fullRestores() const { return m_fullRestores; }
  uint8_t stageStatus() const { return m_stageStatus; }

  // Persistence: the state written between runs, and what changed since the last save.
  void restoreState(bool transfer, bool updateMode, uint8_t frontPanel, uint16_t segment);
  uint16_t segment() const { return m_segment; }
  bool takeDirty(size_t& lo, size_t& hi, bool& stateChanged);
  void replaceFlash(std::vector<uint8_t> flash);

 private:
  using Handler = Response (Controller::*)(const Request&, const FaultHint&);
  struct Command {
    uint8_t netFn, cmd;
    uint8_t kinds;  // bit (1 << kind)
    uint8_t minLen;
    uint16_t maxLen;
    bool needsTransfer;
    Handler handler;
  };
  static const Command kCommands[];

  Response getDeviceId(const Request&, const FaultHint&);
  Response coldReset(const Request&, const FaultHint&);
  Response frontPanelEnables(const Request&, const FaultHint&);
  Response enterTransfer(const Request&, const FaultHint&);
  Response program(const Request&, const FaultHint&);
  Response read(const Request&, const FaultHint&);
  Response rangeChecksum(const Request&, const FaultHint&);
  Response exitTransfer(const Request&, const FaultHint&);
  Response setSegment(const Request&, const FaultHint&);
  Response setSignedOptions(const Request&, const FaultHint&);
  Response signedStatus(const Request&, const FaultHint&);
  Response forceUpdate(const Request&, const FaultHint&);
  Response readUpdateKey(const Request&, const FaultHint&);
  Response enterUpdateMode(const Request&, const FaultHint&);
  Response exitUpdateMode(const Request&, const FaultHint&);
  Response updateControl(const Request&, const FaultHint&);
  Response updateOptions(const Request&, const FaultHint&);
  Response imageBlock(const Request&, const FaultHint&);
  Response restoreConfiguration(const Request&, const FaultHint&);
  Response bufferSize(const Request&, const FaultHint&);
  Response resetMe(const Request&, const FaultHint&);
  Response prepareArea(const Request&, const FaultHint&);
  Response openArea(const Request&, const FaultHint&);
  Response writeArea(const Request&, const FaultHint&);
  Response closeArea(const Request&, const FaultHint&);
  Response registerArea(const Request&, const FaultHint&);
  Response updateStatus(const Request&, const FaultHint&);

  // Bytes one program or read may carry: the BMC's KCS buffer (or its USB block on the USB
  // interface), the IPMB buffer behind the BMC.
  uint16_t transferLimit(uint8_t interface) const {
    if (m_kind != Kind::Bmc) return m_cfg.ipmbBuffer;
    return interface == kInterfaceUsb ? kUsbBlock : m_cfg.kcsBuffer;
  }
  void write(size_t at, const uint8_t* p, size_t n, const FaultHint& hint);
  void setTransfer(bool on);
  const FlashInfo& info();
  // One step of a status progression: in progress (04h) 0, 50, 100 percent, then the end value.
  // True on the step that ends the run with success (05h or 83h).
  bool advance(uint8_t& status, uint8_t& progress, const std::vector<uint8_t>& received) const;
  // The image file the host wrote to the USB disk, by the name bytes it sent (length, then
  // "usb://NAME"); CCh when there is none.
  uint8_t takeUsbFile(const std::vector<uint8_t>& nameBytes);
  // Attach and detach of the USB disk; with a QMP socket the disk is plugged into the machine
  // and pulled, and a refused plug leaves it detached.
  void attachUsb();
  void detachUsb();

  uint8_t m_addr;
  Kind m_kind;
  std::vector<uint8_t> m_flash;
  const SimConfig& m_cfg;

  bool m_transfer = false;
  uint16_t m_segment = 0;
  uint8_t m_frontPanel = 0;
  unsigned m_restores = 0, m_fullRestores = 0;

  FlashInfo m_info;
  bool m_infoValid = false;
  size_t m_dirtyLo = SIZE_MAX, m_dirtyHi = 0;
  bool m_stateChanged = false;

  // Staged area.
  std::vector<uint8_t> m_stage;
  uint8_t m_stageStatus = kStageIdle;
  uint8_t m_nextSeq = 0;
  size_t m_lastBlock = 0;

  // Next-generation update and signed-image status.
  bool m_updateMode = false;
  bool m_transferring = false;
  bool m_usbAttached = false;
  std::vector<uint8_t> m_image;
  bool m_imagePending = false;  // the finished transfer waits for its status run to succeed
  std::string m_usbError;  // why the last attach failed or the last file could not be read
  std::unique_ptr<QmpClient> m_qmp;  // made at the first attach
  uint8_t m_ngStatus = 0, m_ngProgress = 0;
  uint8_t m_ngOptions[2] = {0, 0};
  uint8_t m_signedOptions[4] = {0, 0, 0, 0};
  uint8_t m_signedStatus = 0, m_signedProgress = 0;
  // A signed image is programmed into this copy of the flash; it replaces the flash only when
  // its status run succeeds.
  bool m_signedArmed = false;
  std::vector<uint8_t> m_signedStage;
};

}  // namespace BmcSim
