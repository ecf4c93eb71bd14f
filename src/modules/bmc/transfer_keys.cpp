#include "modules/bmc/transfer_keys.h"

#include <cstdlib>

namespace Module::BMCConfig {
namespace {

constexpr TransferKeySetting kTransferKeys[] = {
    {"$/IPMI/FW_TRANSFER_KEY", "BEXMOND_FW_TRANSFER_KEY", "KVRTN"},
    {"$/IPMI/LCP_BOOT_KEY", "BEXMOND_LCP_BOOT_KEY", "KMPD"},
    {"$/IPMI/RESTORE_KEY", "BEXMOND_RESTORE_KEY", "ZQW"},
};

}  // namespace

std::string TransferKeyValue(std::string_view symbol) {
  for (const TransferKeySetting& s : kTransferKeys) {
    if (symbol != s.symbol) continue;
    const char* env = std::getenv(s.environment);
    return env && *env ? env : s.defaultValue;
  }
  return {};
}

void ApplyTransferKeys(SymbolTable& symbols, bool onlyPresent) {
  for (const TransferKeySetting& s : kTransferKeys) {
    if (!onlyPresent || symbols.contains(s.symbol)) symbols[s.symbol] = TransferKeyValue(s.symbol);
  }
}

}  // namespace Module::BMCConfig
