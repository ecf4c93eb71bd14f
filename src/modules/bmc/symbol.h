#pragma once
// Named values of the template language: a Symbol is one string or a list of strings; the
// SymbolTable maps "$" names to symbols and keeps two garbage marks per name.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Module::BMCConfig {

class Symbol {
 public:
  static constexpr int32_t kScalar = 0;
  static constexpr int32_t kList = 1;

  Symbol() = default;
  Symbol(const char* value) { *this = std::string(value); }  // NOLINT: literals read as values
  Symbol(const std::string& value) { *this = value; }         // NOLINT
  Symbol(const std::vector<std::string>& values) { *this = values; }  // NOLINT

  Symbol& operator=(const std::string& value);
  Symbol& operator=(const std::vector<std::string>& values);
  // Appends one string; the symbol becomes a list (builds argument lists: a = "x", "y", "z").
  Symbol& operator,(const std::string& value);

  operator std::string() const { return str(); }  // NOLINT: a symbol reads as its first value
  operator std::vector<std::string>() const { return m_values; }  // NOLINT

  // First value, or "" for a symbol without values.
  std::string str() const { return m_values.empty() ? std::string() : m_values.front(); }
  const std::vector<std::string>& values() const { return m_values; }
  int32_t kind() const { return m_kind; }
  bool isList() const { return m_kind == kList; }
  bool empty() const { return m_values.empty(); }
  size_t size() const { return m_values.size(); }

  bool operator==(const Symbol& other) const = default;

 private:
  int32_t m_kind = kScalar;
  std::vector<std::string> m_values;
};

class SymbolTable {
 public:
  // Find or create.
  Symbol& operator[](const std::string& name) { return m_entries[name].symbol; }
  // A reference ("$" first, not just "$", no other "$") yields the named symbol's value (created
  // empty when absent); any other text yields a scalar holding the text itself.
  Symbol get(const std::string& text);
  static bool IsReference(const std::string& text);

  void set(const std::string& name, const Symbol& value) { m_entries[name].symbol = value; }
  void erase(const std::string& name) { m_entries.erase(name); }
  bool contains(const std::string& name) const { return m_entries.count(name) != 0; }
  // nullptr when absent.
  const Symbol* find(const std::string& name) const;
  size_t size() const { return m_entries.size(); }
  std::string print() const;

  // A temporary the next garbage_collector removes.
  void mark_as_garbage(const std::string& name) { m_entries[name].garbage = true; }
  // A result the router's stinking_garbage_collector removes.
  void mark_as_stinking_garbage(const std::string& name) { m_entries[name].stinking = true; }
  void garbage_collector();
  void stinking_garbage_collector();
  void gc(const std::vector<std::string>& names);

 private:
  struct Entry {
    Symbol symbol;
    bool garbage = false;
    bool stinking = false;
  };
  std::map<std::string, Entry> m_entries;
};

}  // namespace Module::BMCConfig
