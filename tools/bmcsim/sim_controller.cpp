#include "sim_controller.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "fat_volume.h"

namespace BmcSim {
namespace {

constexpr uint8_t kAppNetFn = 0x06, kChassisNetFn = 0x00, kFwNetFn = 0x08, kOemNetFn = 0x30;

constexpr uint8_t bit(Kind k) { return static_cast<uint8_t>(1u << static_cast<unsigned>(k)); }
constexpr uint8_t kAll = bit(Kind::Bmc) | bit(Kind::Hsc) | bit(Kind::Lcp) | bit(Kind::Me);
constexpr uint8_t kBmc = bit(Kind::Bmc);
constexpr uint8_t kXfer = bit(Kind::Bmc) | bit(Kind::Hsc) | bit(Kind::Lcp);  // enter/exit with a key
constexpr uint8_t kFlash = kAll;                                            // program/read/checksum
constexpr uint8_t kSegmented = bit(Kind::Bmc) | bit(Kind::Hsc) | bit(Kind::Me);
constexpr uint8_t kStaged = bit(Kind::Bmc) | bit(Kind::Me);

// Get Device ID identity per kind: device id, additional device support, product id. Product
// ids belong to the hardware: they differ from each other and from every PIA platform id, and a
// blank controller answers its own as well (the BMC's comes from the settings).
struct Identity {
  Kind kind;
  uint8_t deviceId;
  uint8_t support;
  uint16_t productId;
};
constexpr Identity kIdentities[] = {
    {Kind::Bmc, 0x21, 0xBF, 0x0000},  // device and product id: SimConfig
    {Kind::Hsc, 0x01, 0x01, 0x0C5A},
    {Kind::Lcp, 0x02, 0x01, 0x0D61},
    {Kind::Me, 0x50, 0x01, 0x0E2C},
    {Kind::AddIn, 0x03, 0x01, 0x0F37},
};
constexpr uint8_t kManufacturer[3] = {0x4D, 0x42, 0x00};

// Transfer-mode keys, by kind.
constexpr const char* kBmcKey = "KVRTN";
constexpr const char* kLcpBootKey = "KMPD";
constexpr uint8_t kRestoreKey[3] = {'Z', 'Q', 'W'};
constexpr uint8_t kRestore = 0xAA, kFullRestore = 0xBB;
// The key the next-generation handshake hands out and expects back.
constexpr uint8_t kUpdateKey[4] = {0x5A, 0xC3, 0x19, 0xE7};
constexpr uint8_t kUsbAttachedBit = 0x08;
constexpr uint8_t kInProgress = 0x04;
constexpr uint8_t kNotCompatible = 0x82;
constexpr uint8_t kFinished = 0x05, kFinishedPowerCycle = 0x83;
// Where the host's file on the USB disk is named: "usb://" and the file's name in its root.
constexpr char kUsbScheme[] = "usb://";

constexpr uint32_t kSegmentSize = 0x10000;

bool keyIs(const std::vector<uint8_t>& d, const char* key) {
  size_t n = std::strlen(key);
  return d.size() == n && std::memcmp(d.data(), key, n) == 0;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

Response cc(uint8_t code) { return Response{code, {}}; }

// CRC-8, polynomial 07h, initial 0, no reflection, no final XOR.
uint8_t crc8(const std::vector<uint8_t>& d) {
  uint8_t crc = 0;
  for (uint8_t b : d) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

}  // namespace

// The command set: who answers it, its request length bounds and whether it needs transfer mode.
const Controller::Command Controller::kCommands[] = {
    // netFn       cmd   kinds       min max xfer  handler
    {kAppNetFn,     0x01, kAll | bit(Kind::AddIn), 0, 0, false, &Controller::getDeviceId},
    {kAppNetFn,     0x02, kAll,       0, 0,   false, &Controller::coldReset},
    {kChassisNetFn, 0x0A, kBmc,       1, 1,   false, &Controller::frontPanelEnables},
    {kFwNetFn,      0x00, kXfer,      1, 16,  false, &Controller::enterTransfer},
    {kFwNetFn,      0x01, kFlash,     3, 2 + kUsbBlock, true, &Controller::program},
    {kFwNetFn,      0x02, kFlash,     3, 3,   true,  &Controller::read},
    {kFwNetFn,      0x03, kFlash,     4, 4,   true,  &Controller::rangeChecksum},
    {kFwNetFn,      0x04, kXfer,      0, 1,   false, &Controller::exitTransfer},
    {kFwNetFn,      0x05, kSegmented, 2, 2,   true,  &Controller::setSegment},
    {kFwNetFn,      0x08, kBmc,       4, 4,   false, &Controller::setSignedOptions},
    {kFwNetFn,      0x09, kBmc,       0, 0,   false, &Controller::signedStatus},
    {kFwNetFn,      0x23, kBmc,       0, 0,   false, &Controller::forceUpdate},
    {kFwNetFn,      0x26, kBmc,       0, 0,   false, &Controller::readUpdateKey},
    {kFwNetFn,      0x27, kBmc,       1, 16,  false, &Controller::enterUpdateMode},
    {kFwNetFn,      0x28, kBmc,       0, 0,   false, &Controller::exitUpdateMode},
    {kFwNetFn,      0x29, kBmc,       1, 64,  false, &Controller::updateControl},
    {kFwNetFn,      0x2B, kBmc,       2, 2,   false, &Controller::updateOptions},
    {kFwNetFn,      0x2C, kBmc,       1, 127, false, &Controller::imageBlock},
    {kOemNetFn,     0x02, kBmc,       4, 4,   false, &Controller::restoreConfiguration},
    {kOemNetFn,     0x66, kBmc,       0, 0,   false, &Controller::bufferSize},
    {kOemNetFn,     0xDF, bit(Kind::Me), 1, 1, false, &Controller::resetMe},
    {kOemNetFn,     0xA0, kStaged,    0, 0,   false, &Controller::prepareArea},
    {kOemNetFn,     0xA1, kStaged,    2, 2,   false, &Controller::openArea},
    {kOemNetFn,     0xA2, kStaged,    2, 255, false, &Controller::writeArea},
    {kOemNetFn,     0xA3, kStaged,    6, 6,   false, &Controller::closeArea},
    {kOemNetFn,     0xA4, kStaged,    2, 2,   false, &Controller::registerArea},
    {kOemNetFn,     0xA6, kStaged,    0, 0,   false, &Controller::updateStatus},
};

bool kindForAddress(uint8_t addr, Kind& kind) {
  switch (addr) {
    case 0x20: kind = Kind::Bmc; return true;
    case 0xC0:
    case 0xC2: kind = Kind::Hsc; return true;
    case 0x22: kind = Kind::Lcp; return true;
    case 0x2C: kind = Kind::Me; return true;
    case 0x28: kind = Kind::AddIn; return true;
    default: return false;
  }
}

Controller::Controller(uint8_t addr, Kind kind, std::vector<uint8_t> flash, const SimConfig& cfg)
    : m_addr(addr), m_kind(kind), m_flash(std::move(flash)), m_cfg(cfg) {}

Controller::~Controller() = default;

Response Controller::handle(const Request& rq, const FaultHint& hint) {
  for (const Command& c : kCommands) {
    if (c.netFn != rq.netFn || c.cmd != rq.cmd) continue;
    if (!(c.kinds & bit(m_kind))) break;
    if (rq.data.size() < c.minLen || rq.data.size() > c.maxLen) return cc(kCcLength);
    if (c.needsTransfer && !m_transfer) return cc(kCcNotInState);
    return (this->*c.handler)(rq, hint);
  }
  return cc(kCcInvalidCommand);
}

void Controller::restoreState(bool transfer, bool updateMode, uint8_t frontPanel, uint16_t segment) {
  m_transfer = transfer;
  m_updateMode = updateMode;
  m_frontPanel = frontPanel;
  m_segment = segment;
}

bool Controller::takeDirty(size_t& lo, size_t& hi, bool& stateChanged) {
  bool any = m_dirtyLo < m_dirtyHi || m_stateChanged;
  lo = m_dirtyLo;
  hi = m_dirtyHi;
  stateChanged = m_stateChanged;
  m_dirtyLo = SIZE_MAX;
  m_dirtyHi = 0;
  m_stateChanged = false;
  return any;
}

void Controller::replaceFlash(std::vector<uint8_t> flash) {
  m_flash = std::move(flash);
  m_infoValid = false;
}

void Controller::write(size_t at, const uint8_t* p, size_t n, const FaultHint& hint) {
  std::memcpy(&m_flash[at], p, n);
  if (hint.corruptIndex >= 0 && static_cast<size_t>(hint.corruptIndex) < n) m_flash[at + hint.corruptIndex] ^= 0xFF;
  m_dirtyLo = std::min(m_dirtyLo, at);
  m_dirtyHi = std::max(m_dirtyHi, at + n);
  m_infoValid = false;
}

void Controller::setTransfer(bool on) {
  if (on == m_transfer) return;
  m_transfer = on;
  m_segment = 0;
  m_stateChanged = true;
}

const FlashInfo& Controller::info() {
  if (!m_infoValid) {
    m_info = scanFlash(m_flash);
    m_infoValid = true;
  }
  return m_info;
}

// The last step of a status run checks the received image's signature first: an image other
// than the one signed is not compatible, whatever the run was set to end with.
bool Controller::advance(uint8_t& status, uint8_t& progress, const std::vector<uint8_t>& received) const {
  if (status != kInProgress) return false;
  if (progress < 100) {
    progress = static_cast<uint8_t>(progress + 50);
    return false;
  }
  const std::vector<uint8_t>& signedImage = m_cfg.signedImage;
  const bool genuine = signedImage.empty() || (received.size() >= signedImage.size() &&
                                               std::equal(signedImage.begin(), signedImage.end(), received.begin()));
  status = genuine ? m_cfg.finalStatus : kNotCompatible;
  return status == kFinished || status == kFinishedPowerCycle;
}

// Get Device ID. The firmware revision carries the op-code major (bit 7: transfer or update
// mode) and minor; the auxiliary revision bytes carry boot major, boot minor, then PIA revision
// and PIA instance (the ME, which has no PIA: its third and fourth version numbers), so the
// boot version sits at response positions 12 and 13.
Response Controller::getDeviceId(const Request&, const FaultHint&) {
  const FlashInfo& fi = info();
  const Identity* id = &kIdentities[0];
  for (const Identity& i : kIdentities)
    if (i.kind == m_kind) id = &i;
  uint8_t rev1 = static_cast<uint8_t>((fi.opMajor & 0x7F) | ((m_transfer || m_updateMode) ? 0x80 : 0));
  const uint8_t deviceId = m_kind == Kind::Bmc ? m_cfg.bmcDeviceId : id->deviceId;
  const uint16_t product = m_kind == Kind::Bmc ? m_cfg.bmcProductId : id->productId;
  return Response{kCcOk,
                  {deviceId, 0x01, rev1, static_cast<uint8_t>(fi.opMinor), 0x02, id->support,
                   kManufacturer[0], kManufacturer[1], kManufacturer[2], static_cast<uint8_t>(product),
                   static_cast<uint8_t>(product >> 8), static_cast<uint8_t>(fi.bootMajor),
                   static_cast<uint8_t>(fi.bootMinor), m_kind == Kind::Me ? fi.bootReserved3[0] : fi.piaRevision,
                   m_kind == Kind::Me ? fi.bootReserved3[1] : fi.piaInstance}};
}

// A reset starts the operational code: transfer and update modes end.
Response Controller::coldReset(const Request&, const FaultHint& hint) {
  if (!hint.stayInTransfer) {
    setTransfer(false);
    if (m_updateMode) m_stateChanged = true;
    m_updateMode = m_transferring = false;
    detachUsb();
  }
  return cc(kCcOk);
}

Response Controller::frontPanelEnables(const Request& rq, const FaultHint&) {
  if (m_frontPanel != rq.data[0]) m_stateChanged = true;
  m_frontPanel = rq.data[0];
  return cc(kCcOk);
}

Response Controller::enterTransfer(const Request& rq, const FaultHint&) {
  bool ok = keyIs(rq.data, kBmcKey) || (m_kind == Kind::Lcp && keyIs(rq.data, kLcpBootKey));
  if (!ok) return cc(kCcInvalidData);
  setTransfer(true);
  return cc(kCcOk);
}

// While a signed image is armed its blocks go to the staging copy, not to the flash.
Response Controller::program(const Request& rq, const FaultHint& hint) {
  size_t n = rq.data.size() - 2;
  if (n > transferLimit(rq.interface)) return cc(kCcLength);
  uint32_t offset = le16(rq.data.data());
  size_t at = static_cast<size_t>(m_segment) * kSegmentSize + offset;
  if (offset + n > kSegmentSize || at + n > m_flash.size()) return cc(kCcOutOfRange);
  if (m_signedArmed) {
    std::memcpy(&m_signedStage[at], rq.data.data() + 2, n);
    if (hint.corruptIndex >= 0 && static_cast<size_t>(hint.corruptIndex) < n) m_signedStage[at + hint.corruptIndex] ^= 0xFF;
    return cc(kCcOk);
  }
  write(at, rq.data.data() + 2, n, hint);
  return cc(kCcOk);
}

Response Controller::read(const Request& rq, const FaultHint&) {
  uint32_t offset = le16(rq.data.data());
  size_t n = rq.data[2];
  if (n == 0) return cc(kCcInvalidData);
  if (n > transferLimit(rq.interface)) return cc(kCcLength);
  size_t at = static_cast<size_t>(m_segment) * kSegmentSize + offset;
  if (offset + n > kSegmentSize || at + n > m_flash.size()) return cc(kCcOutOfRange);
  return Response{kCcOk, std::vector<uint8_t>(m_flash.begin() + at, m_flash.begin() + at + n)};
}

// Answer: the low three bytes of the absolute start address, then the two's complement of the
// 16-bit sum (of bytes for the HSC, of little-endian words otherwise), low byte first.
Response Controller::rangeChecksum(const Request& rq, const FaultHint&) {
  uint32_t start = le16(rq.data.data()), end = le16(rq.data.data() + 2);
  size_t base = static_cast<size_t>(m_segment) * kSegmentSize;
  if (start > end || base + end >= m_flash.size()) return cc(kCcOutOfRange);
  // Only the low 16 bits count, so the sum is kept in 16 bits and words are added as they lie
  // (an odd last byte is a low byte): vector adds, as fast as the flash can be read.
  const uint8_t* p = m_flash.data() + base + start;
  const size_t n = end - start + 1;
  uint16_t sum = 0;
  if (m_kind == Kind::Hsc) {
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint16_t>(sum + p[i]);
  } else {
    for (size_t i = 0; i + 1 < n; i += 2) {
      uint16_t word;
      std::memcpy(&word, p + i, sizeof word);
      if constexpr (std::endian::native == std::endian::big) word = static_cast<uint16_t>(word << 8 | word >> 8);
      sum = static_cast<uint16_t>(sum + word);
    }
    if (n % 2) sum = static_cast<uint16_t>(sum + p[n - 1]);
  }
  uint16_t cks = static_cast<uint16_t>(-sum);
  size_t abs = base + start;
  return Response{kCcOk,
                  {static_cast<uint8_t>(abs), static_cast<uint8_t>(abs >> 8), static_cast<uint8_t>(abs >> 16),
                   static_cast<uint8_t>(cks), static_cast<uint8_t>(cks >> 8)}};
}

// Leaving transfer mode drops a signed image that was never started.
Response Controller::exitTransfer(const Request& rq, const FaultHint& hint) {
  if (!rq.data.empty() && rq.data[0] != 0x01) return cc(kCcInvalidData);
  if (!hint.stayInTransfer) {
    setTransfer(false);
    if (m_signedStatus != kInProgress) {
      m_signedArmed = false;
      m_signedStage.clear();
    }
  }
  return cc(kCcOk);
}

Response Controller::setSegment(const Request& rq, const FaultHint&) {
  uint16_t seg = le16(rq.data.data());
  if (static_cast<size_t>(seg) * kSegmentSize >= m_flash.size()) return cc(kCcOutOfRange);
  if (seg != m_segment) m_stateChanged = true;
  m_segment = seg;
  return cc(kCcOk);
}

// Options other than 1, 1, 0, 0 arm a signed-image update: the image programmed after them is
// staged. 1, 1, 0, 0 then start the status run, which puts the staged image into the flash when
// it ends with 05h or 83h and leaves the flash as it was otherwise.
Response Controller::setSignedOptions(const Request& rq, const FaultHint&) {
  std::memcpy(m_signedOptions, rq.data.data(), 4);
  static constexpr uint8_t kCommit[4] = {1, 1, 0, 0};
  if (std::memcmp(m_signedOptions, kCommit, 4) == 0) {
    m_signedStatus = kInProgress;
    m_signedProgress = 0;
  } else {
    m_signedArmed = true;
    m_signedStage = m_flash;
    m_signedStatus = m_signedProgress = 0;
  }
  return cc(kCcOk);
}

Response Controller::signedStatus(const Request&, const FaultHint&) {
  Response r{kCcOk, {m_signedStatus, m_signedProgress}};
  const bool running = m_signedStatus == kInProgress;
  const bool succeeded = advance(m_signedStatus, m_signedProgress, m_signedStage);
  if (running && m_signedStatus != kInProgress) {
    if (succeeded && m_signedArmed) {
      for (size_t at = 0; at < m_flash.size(); at += kSegmentSize) {
        const size_t n = std::min<size_t>(kSegmentSize, m_flash.size() - at);
        if (std::memcmp(&m_flash[at], &m_signedStage[at], n) != 0) write(at, &m_signedStage[at], n, {});
      }
    }
    m_signedArmed = false;
    m_signedStage.clear();
  }
  return r;
}

Response Controller::forceUpdate(const Request&, const FaultHint&) {
  return Response{kCcOk, {static_cast<uint8_t>(m_cfg.forceUpdate ? 0x11 : 0x00), 0x00}};
}

Response Controller::readUpdateKey(const Request&, const FaultHint&) {
  return Response{kCcOk, std::vector<uint8_t>(std::begin(kUpdateKey), std::end(kUpdateKey))};
}

Response Controller::enterUpdateMode(const Request& rq, const FaultHint&) {
  if (rq.data.size() != sizeof kUpdateKey || std::memcmp(rq.data.data(), kUpdateKey, sizeof kUpdateKey) != 0)
    return cc(kCcInvalidData);
  if (!m_updateMode) m_stateChanged = true;
  m_updateMode = true;
  m_ngStatus = m_ngProgress = 0;
  return cc(kCcOk);
}

Response Controller::exitUpdateMode(const Request&, const FaultHint& hint) {
  if (!hint.stayInTransfer) {
    if (m_updateMode) m_stateChanged = true;
    m_updateMode = m_transferring = false;
  }
  return cc(kCcOk);
}

// Update control: 0 status, 1 start transfer, 2 finish transfer (the status runs to its end
// value; the received image replaces the flash from address 0 when that is 05h or 83h), 4 file
// name on the USB disk (the file becomes the received image), 5 attach and 6 detach the USB
// disk (a BMC given no disk image takes the attach but never attaches). Answer: status (08h
// while attached) and progress.
Response Controller::updateControl(const Request& rq, const FaultHint&) {
  uint8_t op = rq.data[0];
  Response r{kCcOk, {}};
  switch (op) {
    case 0: break;
    case 1:
      if (!m_updateMode) return cc(kCcNotInState);
      m_image.clear();
      m_transferring = true;
      m_imagePending = false;
      m_ngStatus = m_ngProgress = 0;
      break;
    case 2:
      if (!m_transferring) return cc(kCcNotInState);
      m_transferring = false;
      m_ngProgress = 0;
      if (m_image.size() > m_flash.size()) {
        m_ngStatus = kNotCompatible;
      } else {
        m_ngStatus = kInProgress;
        m_imagePending = true;
      }
      break;
    case 4: {
      if (!m_usbAttached || !m_transferring) return cc(kCcNotInState);
      const uint8_t code = takeUsbFile(std::vector<uint8_t>(rq.data.begin() + 1, rq.data.end()));
      if (code != kCcOk) return cc(code);
      break;
    }
    case 5: attachUsb(); break;
    case 6: detachUsb(); break;
    default: return cc(kCcInvalidData);
  }
  r.data = {static_cast<uint8_t>(m_ngStatus | (m_usbAttached ? kUsbAttachedBit : 0)), m_ngProgress};
  if (op == 0) {
    const bool running = m_ngStatus == kInProgress;
    const bool succeeded = advance(m_ngStatus, m_ngProgress, m_image);
    if (running && m_ngStatus != kInProgress) {
      if (succeeded && m_imagePending && !m_image.empty()) write(0, m_image.data(), m_image.size(), {});
      m_imagePending = false;
    }
  }
  return r;
}

// Without a disk image nothing attaches; an attached disk is not plugged in twice (the host
// repeats the attach while it waits for the bit).
void Controller::attachUsb() {
  if (m_cfg.usbDisk.empty() || m_usbAttached) return;
  if (!m_cfg.qmpSocket.empty()) {
    if (!m_qmp) m_qmp = std::make_unique<QmpClient>(m_cfg.qmpSocket);
    std::string error;
    if (!m_qmp->attachDisk(error)) {
      m_usbError = "cannot plug the USB disk in: " + error;
      std::fprintf(stderr, "bmcsim: %s\n", m_usbError.c_str());
      return;
    }
  }
  m_usbAttached = true;
}

void Controller::detachUsb() {
  if (!m_usbAttached) return;
  m_usbAttached = false;
  std::string error;
  if (m_qmp && !m_qmp->detachDisk(error)) {
    m_usbError = "cannot pull the USB disk out: " + error;
    std::fprintf(stderr, "bmcsim: %s\n", m_usbError.c_str());
  }
}

// The BMC reads the named file from the disk image it presents to the host; without a disk
// image, or without the file, there is nothing to take.
uint8_t Controller::takeUsbFile(const std::vector<uint8_t>& nameBytes) {
  if (nameBytes.empty() || nameBytes[0] + 1u != nameBytes.size()) return kCcInvalidData;
  const std::string name(nameBytes.begin() + 1, nameBytes.end());
  const std::string scheme = kUsbScheme;
  if (name.rfind(scheme, 0) != 0 || name.size() == scheme.size() || m_cfg.usbDisk.empty()) return kCcInvalidData;
  std::vector<uint8_t> file;
  std::string error;
  if (!ReadFatRootFile(m_cfg.usbDisk, name.substr(scheme.size()), file, error)) {
    m_usbError = error;
    return kCcInvalidData;
  }
  if (file.size() > m_flash.size()) return kCcOutOfRange;
  m_image = std::move(file);
  return kCcOk;
}

Response Controller::updateOptions(const Request& rq, const FaultHint&) {
  if (!m_updateMode) return cc(kCcNotInState);
  m_ngOptions[0] = rq.data[0];
  m_ngOptions[1] = rq.data[1];
  return cc(kCcOk);
}

Response Controller::imageBlock(const Request& rq, const FaultHint& hint) {
  if (!m_updateMode || !m_transferring) return cc(kCcNotInState);
  if (m_image.size() + rq.data.size() > m_flash.size()) return cc(kCcOutOfRange);
  size_t at = m_image.size();
  m_image.insert(m_image.end(), rq.data.begin(), rq.data.end());
  if (hint.corruptIndex >= 0 && static_cast<size_t>(hint.corruptIndex) < rq.data.size())
    m_image[at + hint.corruptIndex] ^= 0xFF;
  return cc(kCcOk);
}

Response Controller::restoreConfiguration(const Request& rq, const FaultHint&) {
  if (std::memcmp(rq.data.data(), kRestoreKey, 3) != 0) return cc(kCcInvalidData);
  if (rq.data[3] == kRestore) {
    ++m_restores;
  } else if (rq.data[3] == kFullRestore) {
    ++m_fullRestores;
  } else {
    return cc(kCcInvalidData);
  }
  return cc(kCcOk);
}

Response Controller::bufferSize(const Request&, const FaultHint&) {
  return Response{kCcOk, {static_cast<uint8_t>(m_cfg.kcsBuffer / 4), static_cast<uint8_t>(m_cfg.ipmbBuffer / 4)}};
}

// The ME enters its transfer (recovery) mode by this reset; a cold reset brings it back.
Response Controller::resetMe(const Request& rq, const FaultHint&) {
  if (rq.data[0] != 0x01) return cc(kCcInvalidData);
  setTransfer(true);
  return cc(kCcOk);
}

Response Controller::prepareArea(const Request&, const FaultHint&) {
  m_stage.clear();
  m_stageStatus = kStageReady;
  return cc(kCcOk);
}

// Open answers the area type back: the tool counts an open as done when it carries a value.
Response Controller::openArea(const Request& rq, const FaultHint&) {
  m_stage.clear();
  m_stageStatus = kStageOpen;
  m_nextSeq = m_kind == Kind::Me ? 0 : 1;
  m_lastBlock = 0;
  return Response{kCcOk, {rq.data[0]}};
}

// Blocks come in sequence; a repeat of the last one (the tool retries a block) rewrites it.
Response Controller::writeArea(const Request& rq, const FaultHint& hint) {
  if (m_stageStatus != kStageOpen) return cc(kCcNotInState);
  uint8_t seq = rq.data[0];
  size_t n = rq.data.size() - 1;
  if (n > transferLimit(rq.interface)) return cc(kCcLength);
  bool repeat = m_lastBlock > 0 && seq == static_cast<uint8_t>(m_nextSeq - 1);
  if (!repeat && seq != m_nextSeq) return cc(kCcInvalidData);
  size_t at = repeat ? m_stage.size() - m_lastBlock : m_stage.size();
  if (at + n > m_flash.size()) return cc(kCcOutOfRange);
  m_stage.resize(at);
  m_stage.insert(m_stage.end(), rq.data.begin() + 1, rq.data.end());
  if (hint.corruptIndex >= 0 && static_cast<size_t>(hint.corruptIndex) < n) m_stage[at + hint.corruptIndex] ^= 0xFF;
  if (!repeat) ++m_nextSeq;
  m_lastBlock = n;
  return cc(kCcOk);
}

// Close checks the size and the CRC-8 of what was written; a mismatch is refused and the
// area is not registered.
Response Controller::closeArea(const Request& rq, const FaultHint&) {
  if (m_stageStatus != kStageOpen) return cc(kCcNotInState);
  const uint8_t* d = rq.data.data();
  uint32_t size = static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) |
                  (static_cast<uint32_t>(d[2]) << 16) | (static_cast<uint32_t>(d[3]) << 24);
  uint16_t sum = le16(d + 4);
  if (size != m_stage.size() || sum != crc8(m_stage)) {
    m_stageStatus = kStageBad;
    return cc(kCcInvalidData);
  }
  m_stageStatus = kStageReady;
  return cc(kCcOk);
}

// Register puts the closed area into the flash at the start of the boot area found there.
Response Controller::registerArea(const Request& rq, const FaultHint&) {
  if (rq.data[0] != 0x01) return cc(kCcInvalidData);
  if (m_stageStatus != kStageReady || m_stage.empty()) return cc(kCcNotInState);
  size_t at = info().boot ? info().bootStart : 0;
  if (at + m_stage.size() > m_flash.size()) return cc(kCcOutOfRange);
  write(at, m_stage.data(), m_stage.size(), {});
  m_stage.clear();
  m_stageStatus = kStageIdle;
  return cc(kCcOk);
}

Response Controller::updateStatus(const Request&, const FaultHint&) {
  return Response{kCcOk, {0x00, m_stageStatus}};
}

}  // namespace BmcSim
