#pragma once
// Named values of the template language: a Symbol is one string or a list of strings; the
// SymbolTable maps "$" names to symbols and keeps two garbage marks per name.
#include <cstdint>
#include <memory>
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

  // A scalar holding value, reusing the storage held.
  void assign(std::string_view value) {
    m_values.resize(1);
    m_values.front().assign(value);
    m_kind = kScalar;
  }
  // Empty scalar, keeping the storage for the next value.
  void clear() {
    m_values.clear();
    m_kind = kScalar;
  }

  bool operator==(const Symbol& other) const = default;

 private:
  int32_t m_kind = kScalar;
  std::vector<std::string> m_values;
};

class SymbolTable {
 public:
  SymbolTable() = default;
  SymbolTable(const SymbolTable& other);
  SymbolTable(SymbolTable&&) noexcept = default;
  // Reuses this table's storage where it can: a module resets its table from the loaded one
  // before every query, and the same names come back query after query.
  SymbolTable& operator=(const SymbolTable& other);
  SymbolTable& operator=(SymbolTable&&) noexcept = default;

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
  void erase(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // nullptr when absent.
  const Symbol* find(std::string_view name) const;
  size_t size() const { return m_live; }
  std::string print() const;

  // A temporary the next garbage_collector removes.
  void mark_as_garbage(std::string_view name);
  // A result the router's stinking_garbage_collector removes.
  void mark_as_stinking_garbage(std::string_view name);
  // name = value, marked as a temporary, in one lookup.
  void set_garbage(std::string_view name, Symbol value);
  void set_garbage(std::string_view name, std::string&& value);
  // The same with a copy of value, kept in the storage the symbol holds.
  void set_garbage_copy(std::string_view name, const Symbol& value);
  void garbage_collector();
  void stinking_garbage_collector();
  void gc(const std::vector<std::string>& names);

  // Makes this table equal to origin again, given that it was copied from origin (or restored
  // to it) and origin has not changed since: only the names written since are put back, which
  // is what a module does before every query.
  void restore(const SymbolTable& origin);

  // Drops the storage kept for removed names, so that copies of this table carry only what it
  // holds (a loaded table is copied for every query).
  void freeze();

 private:
  struct Entry {
    Symbol symbol;
    bool garbage = false;
    bool stinking = false;
  };
  // A removed name keeps its slot (and its storage) for when it comes back; slots never move,
  // so a reference to one stays valid while other names are added.
  struct Slot {
    std::string name;
    Entry entry;
    bool live = false;
    bool written = false;  // since the last copy or restore
    bool listed = false;   // in m_flagged
  };
  struct Place {
    uint32_t hash = 0;
    uint32_t slot = 0;  // slot number + 1, 0 for an empty place
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  // The slot of name, live or not, or kNone.
  uint32_t slotOf(std::string_view name, uint32_t hash) const;
  uint32_t slotOf(std::string_view name) const;
  const Entry* visible(std::string_view name) const;
  // The entry of name, created empty when absent.
  Entry& own(std::string_view name) { return m_slots[ownSlot(name)]->entry; }
  uint32_t ownSlot(std::string_view name);
  void remove(uint32_t slot);
  void index(uint32_t slot, uint32_t hash);
  void collect(bool Entry::*flag);
  void forgetWrites();
  // Lists slot for the collectors when one of its marks is set.
  void listFlags(uint32_t slot);
  void copyFrom(const SymbolTable& other);

  std::vector<std::unique_ptr<Slot>> m_slots;
  std::vector<uint32_t> m_written;  // the slots with written set
  std::vector<uint32_t> m_flagged;  // every slot with a mark set, and maybe others
  // Open addressing over the slots, at most half full.
  std::vector<Place> m_index;
  size_t m_live = 0;
};

}  // namespace Module::BMCConfig
