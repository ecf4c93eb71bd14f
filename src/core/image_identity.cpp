#include "core/image_identity.h"

#include <cstdio>

namespace QuorlHexFile_NS {
namespace {

struct Identity {
  QuorlFwController kind;
  const char* name;     // as the line names the kind
  const char* acronym;  // the whole acronym, or its beginning when prefix is set
  bool prefix;
  uint8_t primary;
  uint8_t secondary;  // 0: any
  bool signedByAddress;  // a signed image, which carries no acronym, fits by its address alone
};
// Both HSC copies, at C0h and C2h, take the same image, which names them both.
constexpr Identity kIdentities[] = {
    {QUORL_FW_BMC, "a BMC", "BMC", false, 0x20, 0, true},
    {QUORL_FW_HSC, "an HSC", "VSC", false, 0xC0, 0xC2, false},
    {QUORL_FW_LCP, "an LCP", "LCP", false, 0x22, 0, false},
    {QUORL_FW_ME, "an ME", "ME", true, 0x2C, 0, false},
};

const Identity& IdentityOf(QuorlFwController kind) {
  for (const Identity& i : kIdentities) {
    if (i.kind == kind) return i;
  }
  return kIdentities[0];
}

}  // namespace

std::string IdentityMismatch(QuorlFwController kind, const std::string& acronym, uint8_t primary,
                             uint8_t secondary, bool signedImage) {
  const Identity& want = IdentityOf(kind);
  const bool acronymFits = want.prefix ? acronym.rfind(want.acronym, 0) == 0 : acronym == want.acronym;
  const bool fits = primary == want.primary && (!want.secondary || secondary == want.secondary) &&
                    (acronymFits || (want.signedByAddress && signedImage));
  if (fits) return {};
  char line[256];
  if (want.secondary) {
    std::snprintf(line, sizeof line,
                  "The image is not for this controller: its Boot DIB names \"%s\", PrimaryAddr 0x%02x and "
                  "SecondaryAddr 0x%02x; %s image names \"%s\", PrimaryAddr 0x%02x and SecondaryAddr 0x%02x.\n",
                  acronym.c_str(), primary, secondary, want.name, want.acronym, want.primary, want.secondary);
  } else {
    std::snprintf(line, sizeof line,
                  "The image is not for this controller: its Boot DIB names \"%s\" and PrimaryAddr 0x%02x; "
                  "%s image names \"%s%s\" and PrimaryAddr 0x%02x.\n",
                  acronym.c_str(), primary, want.name, want.acronym, want.prefix ? "..." : "", want.primary);
  }
  return line;
}

}  // namespace QuorlHexFile_NS
