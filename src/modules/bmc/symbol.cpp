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

Symbol& Symbol::operator=(std::string&& value) {
  m_values.clear();
  m_values.push_back(std::move(value));
  m_kind = kScalar;
  return *this;
}

Symbol& Symbol::operator=(std::vector<std::string>&& values) {
  m_kind = values.size() > 1 ? kList : kScalar;
  m_values = std::move(values);
  return *this;
}

Symbol& Symbol::operator,(const std::string& value) {
  m_values.push_back(value);
  m_kind = kList;
  return *this;
}

bool SymbolTable::IsReference(std::string_view text) {
  return text.size() > 1 && text[0] == '$' && text.find('$', 1) == std::string_view::npos;
}

Symbol SymbolTable::get(const std::string& text) {
  Symbol scratch;
  const Symbol& s = ref(text, scratch);
  return &s == &scratch ? std::move(scratch) : s;
}

const SymbolTable::Entry* SymbolTable::visible(std::string_view name) const {
  if (auto it = m_entries.find(name); it != m_entries.end()) return &it->second;
  if (!m_base || m_erased.count(name)) return nullptr;
  auto it = m_base->find(name);
  return it == m_base->end() ? nullptr : &it->second;
}

SymbolTable::Entry& SymbolTable::own(const std::string& name) {
  auto it = m_entries.lower_bound(name);
  if (it != m_entries.end() && it->first == name) return it->second;
  Entry entry;
  if (m_base && !m_erased.erase(name)) {
    if (auto b = m_base->find(name); b != m_base->end()) entry = b->second;
  }
  return m_entries.emplace_hint(it, name, std::move(entry))->second;
}

const Symbol& SymbolTable::ref(const std::string& text, Symbol& scratch) {
  if (!IsReference(text)) {
    scratch = text;
    return scratch;
  }
  if (const Entry* e = visible(text)) return e->symbol;
  // Created on lookup, as an empty scalar.
  Symbol& created = own(text).symbol;
  created = std::string();
  return created;
}

void SymbolTable::set_garbage(const std::string& name, Symbol value) {
  Entry& e = own(name);
  e.symbol = std::move(value);
  e.garbage = true;
}

void SymbolTable::erase(const std::string& name) {
  m_entries.erase(name);
  if (m_base && m_base->count(name)) m_erased.insert(name);
}

const Symbol* SymbolTable::find(const std::string& name) const {
  const Entry* e = visible(name);
  return e ? &e->symbol : nullptr;
}

size_t SymbolTable::size() const {
  size_t n = m_entries.size();
  if (m_base) {
    for (const auto& [name, e] : *m_base) {
      if (!m_entries.count(name) && !m_erased.count(name)) ++n;
    }
  }
  return n;
}

std::string SymbolTable::print() const {
  // Own and base entries merged in name order.
  std::map<std::string_view, const Entry*> all;
  if (m_base) {
    for (const auto& [name, e] : *m_base) {
      if (!m_erased.count(name)) all.emplace(name, &e);
    }
  }
  for (const auto& [name, e] : m_entries) all[name] = &e;
  std::string out;
  for (const auto& [name, e] : all) {
    out.append(name) += " =";
    for (const std::string& v : e->symbol.values()) out += " [" + v + "]";
    out += "\n";
  }
  return out;
}

void SymbolTable::collect(bool Entry::*flag) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (!(it->second.*flag)) {
      ++it;
      continue;
    }
    if (m_base && m_base->count(it->first)) m_erased.insert(it->first);  // nor the base's
    it = m_entries.erase(it);
  }
  if (!m_base) return;
  for (const auto& [name, e] : *m_base) {
    if (e.*flag && !m_entries.count(name)) m_erased.insert(name);
  }
}

void SymbolTable::garbage_collector() { collect(&Entry::garbage); }

void SymbolTable::stinking_garbage_collector() { collect(&Entry::stinking); }

void SymbolTable::gc(const std::vector<std::string>& names) {
  for (const std::string& n : names) erase(n);
}

void SymbolTable::freeze() {
  if (m_base) {
    // Fold the base in first: what is visible now becomes the new base.
    Map merged;
    for (const auto& [name, e] : *m_base) {
      if (!m_erased.count(name)) merged.emplace(name, e);
    }
    for (auto& [name, e] : m_entries) merged.insert_or_assign(name, std::move(e));
    m_entries = std::move(merged);
  }
  m_base = std::make_shared<const Map>(std::move(m_entries));
  m_entries.clear();
  m_erased.clear();
}

}  // namespace Module::BMCConfig
