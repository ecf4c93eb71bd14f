#pragma once
// Settings shared by the simulated controllers.
#include <cstdint>
#include <string>
#include <vector>

namespace BmcSim {

struct SimConfig {
  uint16_t kcsBuffer = 128;   // bytes per program/read at the BMC; answered by the buffer-size command
  uint16_t ipmbBuffer = 32;   // bytes per program/read at a bridged controller
  bool forceUpdate = false;   // the force-update capability answer
  uint8_t finalStatus = 0x05; // where the next-generation and signed status progression ends
  uint32_t blankFlashSize = 0x100000;  // flash of a controller started without an image
  std::string stateDir;       // empty: nothing is kept between runs
  uint8_t bmcDeviceId = 0x21; // what the BMC's Get Device ID names it (21h: the BMC this tool knows)
  // The BMC's Get Device ID product id. It is the board's, not the firmware's: it never follows
  // the PIA platform id in the flash, and the default matches no platform id of the samples, so
  // a platform check that reads it in place of the running PIA refuses every image.
  uint16_t bmcProductId = 0x0B53;
  std::string usbDisk;        // FAT disk image the BMC presents as its USB disk (empty: none)
  // QEMU's QMP socket: attach and detach plug the disk into the machine and pull it (empty:
  // they only set the attached bit).
  std::string qmpSocket;
  // The image the BMC's signature check accepts for a signed or next-generation update (empty:
  // any). A received image that differs (corrupted on its way) ends the status run with 82h.
  std::vector<uint8_t> signedImage;
};

}  // namespace BmcSim
