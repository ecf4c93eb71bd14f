/*
 * Read side of the copy-on-write databases declared alongside. get hands back a copy, or a
 * default-built value when the key is absent, while find hands back a pointer into the map
 * currently read and so avoids the copy. Only TemplateDB::find also treats a stored but empty
 * program as absent.
 */
#include "modules/bmc/template_databases.h"

namespace Module::BMCConfig {

Program TemplateDB::get(const std::string& key) const {
  // Both read() calls return the same map, either the shared one or the single static empty one,
  // so comparing the iterator against its end() is valid.
  auto it = m_db.read().find(key);
  return it == m_db.read().end() ? Program() : it->second;
}

const Program* TemplateDB::find(const std::string& key) const {
  auto it = m_db.read().find(key);
  return it == m_db.read().end() || it->second.empty() ? nullptr : &it->second;
}

bool IPMIPacketDB::get(Symbol& out, const std::string& key) const {
  auto it = m_db.read().find(key);
  if (it == m_db.read().end()) return false;
  out = it->second;
  return true;
}

const Symbol* IPMIPacketDB::find(const std::string& key) const {
  auto it = m_db.read().find(key);
  return it == m_db.read().end() ? nullptr : &it->second;
}

const Symbol* IPMIFilterDB::find(const std::string& key) const {
  auto it = m_db.read().find(key);
  return it == m_db.read().end() ? nullptr : &it->second;
}

Symbol IPMIFilterDB::get(const std::string& key) const {
  auto it = m_db.read().find(key);
  return it == m_db.read().end() ? Symbol() : it->second;
}

TableDB::Table TableDB::get(const std::string& key) const {
  auto it = m_db.read().find(key);
  return it == m_db.read().end() ? Table() : it->second;
}

const TableDB::Table* TableDB::find(const std::string& key) const {
  auto it = m_db.read().find(key);
  return it == m_db.read().end() ? nullptr : &it->second;
}

}  // namespace Module::BMCConfig
