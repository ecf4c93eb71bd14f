#pragma once
// Which controller an image is for: what its Boot DIB must name (acronym, PrimaryAddr,
// SecondaryAddr) for each controller kind. The update refuses an image that names another
// controller before it sends anything; the update front end asks no controller for its versions
// on behalf of such an image.
#include <cstdint>
#include <string>

#include "core/quorl_hex_file.h"

namespace QuorlHexFile_NS {

// "" when an image whose Boot DIB names acronym (its text up to the first NUL), primary and
// secondary may be written into a controller of kind; otherwise one line, ending in "\n", that
// says what the image names and what the kind takes. A signed image carries no acronym: for the
// BMC its primary address alone counts.
std::string IdentityMismatch(QuorlFwController kind, const std::string& acronym, uint8_t primary,
                             uint8_t secondary, bool signedImage = false);

}  // namespace QuorlHexFile_NS
