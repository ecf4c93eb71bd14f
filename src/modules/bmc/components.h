#pragma once
// The components that fill a BMC module's databases, one feature area each. A component's only
// lasting effect is what its constructor adds; the object itself is discarded at once.
#include "modules/bmc/symbol.h"
#include "modules/bmc/template_databases.h"

namespace Module::BMCConfig {

#define BEXMOND_BMC_COMPONENT(Name)                                                       \
  class Name {                                                                            \
   public:                                                                                \
    Name(SymbolTable& symbols, IPMIFilterDB& filters, TableDB& tables, IPMIPacketDB& packets, \
         TemplateDB& templates);                                                          \
  };

// Initial symbols shared by every template.
BEXMOND_BMC_COMPONENT(BmcConfig)
// "/BMC/INFO" and the controllers' running versions.
BEXMOND_BMC_COMPONENT(InfoConfig)
// Front panel enables.
BEXMOND_BMC_COMPONENT(ChassisConfig)
// Firmware transfer, staged-area and reset commands.
BEXMOND_BMC_COMPONENT(FirmwareConfig)
// A controller's mode, read and switched.
BEXMOND_BMC_COMPONENT(ControllerConfig)

#undef BEXMOND_BMC_COMPONENT

}  // namespace Module::BMCConfig
