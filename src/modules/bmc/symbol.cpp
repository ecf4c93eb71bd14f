#include "modules/bmc/symbol.h"

namespace Module::BMCConfig {

Symbol& Symbol::operator=(const std::string& value) {
  m_values.assign(1, value);
  m_kind = kScalar;
  return *this;
}

Symbol& Symbol::operator=(const std::vector<std::string>& values) {
  m_values = values;
  m_kind = values.size() > 1 ? kList : kScalar;
  return *this;
}

Symbol& Symbol::operator,(const std::string& value) {
  m_values.push_back(value);
  m_kind = kList;
  return *this;
}

bool SymbolTable::IsReference(const std::string& text) {
  return text.size() > 1 && text[0] == '$' && text.find('$', 1) == std::string::npos;
}

Symbol SymbolTable::get(const std::string& text) {
  if (!IsReference(text)) return Symbol(text);
  auto it = m_entries.find(text);
  if (it == m_entries.end()) {
    // Created on lookup, as an empty scalar.
    Entry& e = m_entries[text];
    e.symbol = std::string();
    return e.symbol;
  }
  return it->second.symbol;
}

const Symbol* SymbolTable::find(const std::string& name) const {
  auto it = m_entries.find(name);
  return it == m_entries.end() ? nullptr : &it->second.symbol;
}

std::string SymbolTable::print() const {
  std::string out;
  for (const auto& [name, e] : m_entries) {
    out += name + " =";
    for (const std::string& v : e.symbol.values()) out += " [" + v + "]";
    out += "\n";
  }
  return out;
}

void SymbolTable::garbage_collector() {
  std::erase_if(m_entries, [](const auto& kv) { return kv.second.garbage; });
}

void SymbolTable::stinking_garbage_collector() {
  std::erase_if(m_entries, [](const auto& kv) { return kv.second.stinking; });
}

void SymbolTable::gc(const std::vector<std::string>& names) {
  for (const std::string& n : names) m_entries.erase(n);
}

}  // namespace Module::BMCConfig
