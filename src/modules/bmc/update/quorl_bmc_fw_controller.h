#pragma once
// One management controller of one kind at one address, as the update's routes talk to it:
// transfer mode and the front panel, probes and versions, programming by segment and offset,
// range checksums and read-back, staged areas, the read-back of its flash into an image model,
// and the checks of an image against the firmware it runs. The routes (classic_route,
// signed_image_route, next_gen_route) say what is sent in which order. The commands the
// configuration module's query paths know are queries to it (their templates); the rest go
// through the firmware channel on the module's transport. What the run does comes from its plan;
// every wait goes through the clock it is given.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/quorl_hex_file.h"
#include "core/update_callback.h"
#include "modules/bmc/update/controller_kinds.h"
#include "modules/bmc/update/failure_record.h"
#include "modules/bmc/update/firmware_channel.h"
#include "modules/bmc/update/mode_guard.h"
#include "modules/bmc/update/update_plan.h"
#include "modules/image/quorl_hex_file_parser.h"

namespace Module::BMCConfig {
class BMCConfigModule;
}
namespace Platform {
class Clock;
}

namespace Module::QuorlBMCFWController_NS {

using Module::BMCConfig::BMCConfigModule;
using Module::QuorlHexFileParser_NS::QuorlHexFileParser;

// The area type of the staged update.
constexpr uint8_t FW_UPDATE_TYPE_STAGED = 1;

// What a mode read answers.
inline constexpr char kOperationalMode[] = "OPER_MODE";
inline constexpr char kTransferMode[] = "XFER_MODE";
inline constexpr char kModeUnread[] = "ERROR";

// The range checksum's sum of a block: 16-bit sum of its bytes or of its little-endian words.
uint16_t BlockSum(const uint8_t* data, uint32_t length, ChecksumWidth width);

class QuorlBMCFWController {
 public:
  static constexpr uint16_t kUsbBufferSize = 32768;
  static constexpr uint32_t kVerifyBlock = 32768;
  // Leaving transfer mode: the leave sent at most twice, each confirmed by up to three mode
  // reads one second apart.
  static constexpr int kLeaveAttempts = 2;
  static constexpr int kConfirmingReads = 3;
  static constexpr uint32_t kConfirmingPauseMs = 1000;
  static constexpr uint32_t kReadPiece = 16;

  // Reads the transfer buffer size (throws the query's failure, logged as "Get Buffer Size call
  // failed"), then lowers it to the plan's limit.
  QuorlBMCFWController(BMCConfigModule& module, const Update::UpdatePlan& plan, Platform::Clock& clock);
  // A controller of the given kind at address, with no areas and no options chosen.
  QuorlBMCFWController(BMCConfigModule& module, uint8_t devAddress, QuorlFwController kind,
                       Platform::Clock& clock);
  ~QuorlBMCFWController();
  QuorlBMCFWController(const QuorlBMCFWController&) = delete;
  QuorlBMCFWController& operator=(const QuorlBMCFWController&) = delete;

  const Update::UpdatePlan& plan() const { return m_plan; }
  const ControllerKindRow& kindRow() const { return KindRow(m_kind); }
  BMCConfigModule& module() { return m_module; }
  Update::FirmwareChannel& channel() { return m_channel; }
  Platform::Clock& clock() { return m_clock; }
  // The op code takes the add-in module's area along.
  void addQvbArea() { m_plan.areas.qvb3 = true; }
  // The add-in module's area is chosen and the module answered its probe.
  bool writesQvbArea() const { return m_plan.areas.qvb3 && m_qvbStatus; }
  // True when enterUpdate found the target already in transfer mode.
  bool getXferMode() const { return m_xferMode; }
  uint16_t getTransferBufferSize() const { return m_bufferSize; }
  void setCallBackClass(UpdateCallBackBase* callback) { m_callback = callback; }
  // The oldest platform family unlocks the front panel through another query.
  void setFrontPanelQuery(const std::string& query) { m_frontPanelQuery = query; }

  // What went wrong so far; its Code is the run's code for a failure it names no other way.
  const FailureRecord& failures() const { return m_failures; }
  void markFailure(FailureMark m) { m_failures.Mark(m); }
  // An enter or leave of transfer mode found the mode unreadable (1237 rather than its own code).
  bool modeUnread() const { return m_modeUnread; }
  // The transfer-mode key of BMC and HSC, and the LCP boot code's.
  static std::string BmcKey();
  static std::string LcpBootKey();

  // Transfer mode.
  bool enterUpdate(const std::string& key);
  // The one way out of transfer mode: unlocks the front panel, goes back to KCS, sends the
  // kind's exit unless the mode already reads operational; true when it does, showing messages
  // when asked.
  bool leaveTransferMode(bool messages);
  // Transfer mode as a pair for ModeGuard: left by leaveTransferMode, a failed leave repaired
  // by a configuration restore; a failed leave is 1237 when the mode could not be read, else 1124.
  Update::ModePair transferMode(bool messages);
  bool restoreFirmwareConfiguration();
  // kOperationalMode, kTransferMode or kModeUnread.
  std::string readMode();
  // The last exit from transfer mode could not unlock the front panel.
  bool frontPanelLeftLocked() const { return m_frontPanelLocked; }

  // Probes and inventory.
  bool getInventoryFromDevice();
  // The version query at path, aimed at this controller, has an answer.
  bool answers(const char* path);
  bool probeLCP();
  bool probeQVB3();
  // The force-update capability (the BMC answers 11h): sets the plan's force.
  bool detectUpdateMode();

  // Programming and checking; start inclusive, end exclusive, addresses absolute.
  bool updateRange(uint32_t address, uint32_t start, uint32_t end, uint32_t blockSize,
                   const uint8_t* data, const std::string& name);
  // The same for an area whose version block [lastFrom, lastTo) is written last, once the rest of
  // the area has been written and checked: a run cut anywhere leaves the old version or a block
  // that is no valid DIB, never the new version over a half-written area.
  bool updateRangeVersionLast(uint32_t address, uint32_t start, uint32_t end, uint32_t lastFrom,
                              uint32_t lastTo, uint32_t blockSize, const uint8_t* data,
                              const std::string& name);
  bool verifyRange(uint32_t address, uint32_t start, uint32_t end, uint32_t blockSize,
                   const uint8_t* data, const std::string& name);
  bool verifyArea(uint32_t start, uint32_t end, uint32_t piece, const uint8_t* data,
                  const std::string& name);
  bool verifyRecord(uint32_t address, uint32_t length, const uint8_t* data);
  // Programs [from, to) block by block, adding what it wrote to done out of total for progress.
  bool programBlocks(uint32_t address, uint32_t from, uint32_t to, uint32_t blockSize,
                     const uint8_t* data, const std::string& name, uint32_t& done, uint32_t total);
  // ME: start and end inclusive.
  bool updateStagingArea(uint8_t type, uint32_t address, uint32_t start, uint32_t end,
                         uint32_t blockSize, const uint8_t* data, const std::string& name);
  bool eraseStagingArea();
  static uint8_t crc8(const uint8_t* data, size_t length);

  // The image against the firmware read back: versions, and the platform read from where the
  // kind keeps it.
  bool verifyRevision(QuorlHexFileParser& image);
  bool verifyPlatForm(QuorlHexFileParser& image);

  // The BMC's USB interface was chosen: program blocks of kUsbBufferSize, and KCS again when
  // transfer mode is left.
  void useUsbInterface() {
    m_bufferSize = kUsbBufferSize;
    m_usbInterface = true;
  }
  bool usbInterface() const { return m_usbInterface; }
  // The USB interface was given up for this run: the rest stays on KCS.
  void markUsbFallback() { m_usbFallback = true; }
  bool usbFallback() const { return m_usbFallback; }

  // Read-back of the controller's flash into an image model labelled "System.bin".
  bool upLoadFromSystem();
  // Segment after segment until the DIBs asked for are found: false when the flash ends first;
  // a flash of which nothing could be read throws 1125.
  bool upLoadDibFromSystem(bool boot, bool opCode, bool pia, bool qvb);
  // Only the DIBs, where an image puts them: a shortcut whose failure leaves nothing recorded,
  // the caller reading the flash itself then.
  bool upLoadOptimizedDibFromSystem(bool boot, bool opCode, bool pia, bool qvb, uint32_t bootAddr,
                                    uint32_t opCodeAddr, uint32_t piaAddr, uint32_t qvbAddr);
  // The model read back, or nullptr before any upload. Its text accessors
  // (getBootAreaDibCookie, getPiaAreaDibPlatformID, ...) are the controller's DIB getters.
  const QuorlHexFileParser* systemImage() const { return m_system.get(); }
  // How many bytes the full read-back takes: the flash size when the controller's image is
  // known (the image about to be written), else segments until the flash ends.
  void setFlashExtent(uint64_t bytes) { m_flashExtent = bytes; }

  // Messages and progress through the callback (nothing without one).
  void show(const std::string& text);
  void progress(uint64_t current, uint64_t total);

 private:
  const ControllerKindRow& row() const { return KindRow(m_kind); }
  std::string target() const;
  // A set query to the module: true when it succeeded (any failure is caught and logged).
  bool setQuery(const std::string& path, const std::string& value, const char* what);
  bool lockFrontPanel(bool lock);
  bool sendSegment(uint16_t segment);
  uint16_t readBufferSize(bool ipmb);
  bool verifyBootPlatform(QuorlHexFileParser& image);
  bool readFlash(uint32_t start, uint32_t length, std::vector<uint8_t>& into);
  bool loadSystemImage(std::vector<uint8_t>&& bytes);
  // The model of a flash read back in pieces, erased between them, extent bytes long.
  bool loadSystemPieces(std::span<const QuorlHexFileParser_NS::FlashPiece> pieces, uint64_t extent);
  bool readDibs(bool boot, bool opCode, bool pia, bool qvb, uint32_t bootAddr, uint32_t opCodeAddr,
                uint32_t piaAddr, uint32_t qvbAddr);

  BMCConfigModule& m_module;
  Platform::Clock& m_clock;
  // The firmware commands the controller sends itself, on the module's transport.
  Update::FirmwareChannel m_channel;
  Update::UpdatePlan m_plan;
  uint8_t m_devAddress;
  QuorlFwController m_kind;
  bool m_xferMode = false, m_qvbStatus = false, m_qvbProbed = false;
  bool m_usbFallback = false, m_usbInterface = false;
  bool m_frontPanelLocked = false;
  uint16_t m_bufferSize = 16;
  FailureRecord m_failures;
  bool m_modeUnread = false;
  UpdateCallBackBase* m_callback = nullptr;
  int m_lastProgress = -1;
  uint64_t m_progressTotal = 0, m_progressFrom = 0, m_progressTo = 0;  // currents of m_lastProgress
  int32_t m_lastSegment = -1;
  uint64_t m_flashExtent = 0;
  std::string m_frontPanelQuery = "/BMC/CHASSIS/FRONT_PANEL_ENABLES";
  std::unique_ptr<QuorlHexFileParser> m_system;
  std::vector<uint8_t> m_block;  // the program command's offset and data, reused per block
  // The front panel, locked while the controller is in transfer mode; unlocked by its leave.
  // Last: its leave on destruction uses the members above.
  Update::ModeGuard m_panel;
};

}  // namespace Module::QuorlBMCFWController_NS
