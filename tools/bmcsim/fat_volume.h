#pragma once
// Reads one file from the root folder of a FAT12, FAT16 or FAT32 disk image: what the BMC does
// with the file the host wrote to the USB disk it presents. Only short (8.3) names are matched,
// case-insensitively; long-name entries are skipped, as the short name is always there too.
#include <cstdint>
#include <string>
#include <vector>

namespace BmcSim {

// The bytes of the root-folder file name ("bmc.bin") in the image at path; false with a
// reason when the image cannot be read, is not FAT or holds no such file.
bool ReadFatRootFile(const std::string& imagePath, const std::string& name, std::vector<uint8_t>& out,
                     std::string& error);

}  // namespace BmcSim
