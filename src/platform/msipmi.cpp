/*
 * Returns 0 at once: on Linux there is nothing to prepare.
 */
#include "platform/msipmi.h"

namespace Platform {

int MSIPMI_Initialize() { return 0; }

}  // namespace Platform
