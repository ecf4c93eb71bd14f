#pragma once
// The four databases a BMC module loads: template programs, request packets, response filters
// and code-to-text tables, each keyed by a template key ("GET://BMC/INFO/DEVICE_ID").
// Copies share their entries until one of them is written, so handing a loaded database to
// each new module costs a reference, not a copy of every program.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "modules/bmc/function.h"
#include "modules/bmc/symbol.h"

namespace Module::BMCConfig {

// A map shared between copies until one of them writes. An empty one holds no map, so a
// database about to be replaced by a loaded one costs nothing to build.
template <class Value>
class SharedMap {
 public:
  // Hashed: every template run looks up its program, packet and filter by keys that share long
  // beginnings ("GET://BMC/...").
  using Map = std::unordered_map<std::string, Value>;
  const Map& read() const {
    static const Map empty;
    return m_map ? *m_map : empty;
  }
  Map& write() {
    if (!m_map) {
      m_map = std::make_shared<Map>();
    } else if (m_map.use_count() > 1) {
      m_map = std::make_shared<Map>(*m_map);
    }
    return *m_map;
  }

 private:
  std::shared_ptr<Map> m_map;
};

class TemplateDB {
 public:
  Program& operator[](const std::string& key) { return m_db.write()[key]; }
  // A copy; empty when absent.
  Program get(const std::string& key) const;
  // The stored program without copying; nullptr when absent or empty.
  const Program* find(const std::string& key) const;
  size_t size() const { return m_db.read().size(); }

 private:
  SharedMap<Program> m_db;
};

class IPMIPacketDB {
 public:
  Symbol& operator[](const std::string& key) { return m_db.write()[key]; }
  // false when absent.
  bool get(Symbol& out, const std::string& key) const;
  // The stored packet without copying; nullptr when absent.
  const Symbol* find(const std::string& key) const;
  size_t size() const { return m_db.read().size(); }

 private:
  SharedMap<Symbol> m_db;
};

class IPMIFilterDB {
 public:
  Symbol& operator[](const std::string& key) { return m_db.write()[key]; }
  // Empty symbol when absent.
  Symbol get(const std::string& key) const;
  // The stored filter without copying; nullptr when absent.
  const Symbol* find(const std::string& key) const;
  size_t size() const { return m_db.read().size(); }

 private:
  SharedMap<Symbol> m_db;
};

class TableDB {
 public:
  using Table = std::map<std::string, std::string>;
  Table& operator[](const std::string& key) { return m_db.write()[key]; }
  // A copy; empty when absent.
  Table get(const std::string& key) const;
  // The stored table without copying; nullptr when absent.
  const Table* find(const std::string& key) const;
  size_t size() const { return m_db.read().size(); }

 private:
  SharedMap<Table> m_db;
};

}  // namespace Module::BMCConfig
