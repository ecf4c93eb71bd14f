#pragma once
// Named values of the template language: a Symbol is one string or a list of strings; the
// SymbolTable maps "$" names to symbols and keeps two garbage marks per name.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
  Symbol(std::string&& value) { *this = std::move(value); }          // NOLINT
  Symbol(std::vector<std::string>&& values) { *this = std::move(values); }  // NOLINT

  Symbol& operator=(const std::string& value);
  Symbol& operator=(const std::vector<std::string>& values);
  Symbol& operator=(std::string&& value);
  Symbol& operator=(std::vector<std::string>&& values);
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
  Symbol& operator[](const std::string& name) { return own(name).symbol; }
  // A reference ("$" first, not just "$", no other "$") yields the named symbol's value (created
  // empty when absent); any other text yields a scalar holding the text itself.
  Symbol get(const std::string& text);
  // As get, without copying: the named symbol itself, or scratch holding the text. The reference
  // lasts until the name is written or erased, or scratch changes.
  const Symbol& ref(const std::string& text, Symbol& scratch);
  static bool IsReference(std::string_view text);

  void set(const std::string& name, const Symbol& value) { own(name).symbol = value; }
  void erase(const std::string& name);
  bool contains(const std::string& name) const { return find(name) != nullptr; }
  // nullptr when absent.
  const Symbol* find(const std::string& name) const;
  size_t size() const;
  std::string print() const;

  // A temporary the next garbage_collector removes.
  void mark_as_garbage(const std::string& name) { own(name).garbage = true; }
  // A result the router's stinking_garbage_collector removes.
  void mark_as_stinking_garbage(const std::string& name) { own(name).stinking = true; }
  // name = value, marked as a temporary, in one lookup.
  void set_garbage(const std::string& name, Symbol value);
  void garbage_collector();
  void stinking_garbage_collector();
  void gc(const std::vector<std::string>& names);

  // Makes the present contents a base that copies of this table share, unchanged, instead of
  // copying: a loaded table is copied for every query and mostly only read.
  void freeze();

 private:
  struct Entry {
    Symbol symbol;
    bool garbage = false;
    bool stinking = false;
  };
  // Transparent: names held as literals or views are looked up without building a string.
  using Map = std::map<std::string, Entry, std::less<>>;

  // The entry as visible (own or shared), nullptr when absent.
  const Entry* visible(std::string_view name) const;
  // The table's own entry for name: copied from the base when only the base holds it, created
  // empty when absent.
  Entry& own(const std::string& name);
  void collect(bool Entry::*flag);

  std::shared_ptr<const Map> m_base;  // shared with copies; never written
  Map m_entries;                      // written entries; they hide the base's
  std::set<std::string, std::less<>> m_erased;  // base names erased from this table
};

}  // namespace Module::BMCConfig
