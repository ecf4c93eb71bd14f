#pragma once
// The keys the controllers expect before they accept transfer-mode and restore commands. They
// are protocol values, kept as named settings: each may be overridden by an environment
// variable for controllers that were built with another key.
#include <string>
#include <string_view>
#include <vector>

#include "modules/bmc/symbol.h"

namespace Module::BMCConfig {

struct TransferKeySetting {
  const char* symbol;        // initial symbol the templates read
  const char* environment;   // overriding variable
  const char* defaultValue;
};

// "$/IPMI/FW_TRANSFER_KEY" (BMC and HSC transfer mode), "$/IPMI/LCP_BOOT_KEY" (LCP boot code),
// "$/IPMI/RESTORE_KEY" (restore configuration).
std::string TransferKeyValue(std::string_view symbol);
// Sets every key symbol to its current setting; with onlyPresent, only those already in symbols.
void ApplyTransferKeys(SymbolTable& symbols, bool onlyPresent);
// The current setting of every key, in a fixed order.
std::vector<std::string> TransferKeyValues();
// As ApplyTransferKeys, with settings read earlier by TransferKeyValues.
void ApplyTransferKeyValues(SymbolTable& symbols, const std::vector<std::string>& values,
                            bool onlyPresent);

}  // namespace Module::BMCConfig
