#pragma once
// What the interpreter's instructions share about values: the marker texts, decimal numbers as
// the templates write them, and picking response elements by a filter's positions.
#include <string>
#include <vector>

#include "core/hex_text.h"
#include "modules/bmc/symbol.h"

namespace Module::BMCConfig::Values {

inline const std::string kResult = "$RESULT";
inline const std::string kError = "ERROR";
inline const std::string kNull = ":NULL";

// A whole text of decimal digits (optionally signed) within 18 digits.
inline bool ParseDecimal(const std::string& s, long long& out) {
  const size_t sign = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (s.size() == sign || s.size() - sign > 18) return false;
  const auto v = Common::Text::ParseNumber(std::string_view(s).substr(sign), 10);
  if (!v) return false;
  out = sign ? -static_cast<long long>(*v) : static_cast<long long>(*v);
  return true;
}

// The response elements a filter names by position; "ERROR" when the filter is missing or names
// a position the response does not have.
template <typename List>
std::vector<std::string> PickByFilter(const Symbol* filter, const List& list) {
  std::vector<std::string> picked;
  if (filter) {
    for (const std::string& p : filter->values()) {
      long long pos = -1;
      if (!ParseDecimal(p, pos) || pos < 0 || static_cast<size_t>(pos) >= list.size()) {
        return {kError};
      }
      picked.emplace_back(list[static_cast<size_t>(pos)]);
    }
  }
  if (picked.empty()) picked.push_back(kError);
  return picked;
}

inline Symbol FromList(std::vector<std::string> values) { return Symbol(std::move(values)); }

}  // namespace Module::BMCConfig::Values
