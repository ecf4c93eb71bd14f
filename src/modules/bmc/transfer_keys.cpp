/*
 * Resolves each transfer key from its environment variable or, when that is unset or empty, from
 * its built-in default, and writes the results into a symbol table under the symbol names the
 * templates read.
 */
#include "modules/bmc/transfer_keys.h"

#include <cstdlib>
#include <iterator>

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
    // An empty variable counts as unset, so exporting it blank cannot clear a key.
    return env && *env ? env : s.defaultValue;
  }
  return {};
}

std::vector<std::string> TransferKeyValues() {
  std::vector<std::string> values;
  values.reserve(std::size(kTransferKeys));
  for (const TransferKeySetting& s : kTransferKeys) values.push_back(TransferKeyValue(s.symbol));
  return values;
}

void ApplyTransferKeyValues(SymbolTable& symbols, const std::vector<std::string>& values,
                            bool onlyPresent) {
  // Values pair with table rows by position, as TransferKeyValues builds them; a shorter vector
  // leaves the remaining keys untouched.
  for (size_t i = 0; i < std::size(kTransferKeys) && i < values.size(); ++i) {
    const char* name = kTransferKeys[i].symbol;
    if (!onlyPresent || symbols.contains(name)) symbols[name] = values[i];
  }
}

void ApplyTransferKeys(SymbolTable& symbols, bool onlyPresent) {
  ApplyTransferKeyValues(symbols, TransferKeyValues(), onlyPresent);
}

}  // namespace Module::BMCConfig
