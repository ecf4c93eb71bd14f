/*
 * Implements the template language's symbols and the table that names them. A Symbol keeps its
 * values in one vector, and it is a list only when given more than one value or appended to with
 * the comma operator. The table keeps each name in a heap slot that never moves, found through an
 * open-addressing index of hashes. A removed name only empties its slot, so the slot's storage
 * comes back with the name. Two lists ride on the slots. m_written holds every slot touched since
 * the last copy, restore or assignment, which lets restore and operator= put back only what
 * changed. m_flagged holds the marked slots for the collectors.
 */
#include "modules/bmc/symbol.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <map>

namespace Module::BMCConfig {

// assign keeps the vector's buffer when it has room; a single value is always a scalar.
Symbol& Symbol::operator=(const std::string& value) {
  m_values.assign(1, value);
  m_kind = kScalar;
  return *this;
}

Symbol& Symbol::operator=(const std::vector<std::string>& values) {
  m_values = values;
  // None or one value is a scalar and two or more a list, so a one-element vector {"x"} compares
  // equal to "x".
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
  // The kind is read before the move, since values is left unspecified after it.
  m_kind = values.size() > 1 ? kList : kScalar;
  m_values = std::move(values);
  return *this;
}

Symbol& Symbol::operator,(const std::string& value) {
  m_values.push_back(value);
  // Even appending to an empty symbol makes a list, unlike assigning a one-value vector.
  m_kind = kList;
  return *this;
}

bool SymbolTable::IsReference(std::string_view text) {
  // At least two characters, "$" first and no other "$": "$a" is a reference, while "$" and "$a$b"
  // are not.
  return text.size() > 1 && text[0] == '$' && text.find('$', 1) == std::string_view::npos;
}

namespace {

// How many names beyond its origin's a table keeps storage for; a table that saw more (names
// made from data, say) starts afresh from its origin.
constexpr size_t kKeptNames = 1024;

// The whole name is hashed: template names share long beginnings and endings
// ("$/BMC/INFO/.../VERSION"), which a hash of a few characters would pile onto one place.
uint32_t NameHash(std::string_view name) {
  const size_t h = std::hash<std::string_view>{}(name);
  // The upper half of a 64-bit hash is folded into the lower before the cut to 32 bits, so both
  // halves move the index position.
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

SymbolTable::SymbolTable(const SymbolTable& other) { copyFrom(other); }

// Slots are copied in other's order, so slot numbers match and other's index stays valid for this
// table. written and listed describe this table's own lists, which start empty, and m_flagged is
// rebuilt from the copied marks.
void SymbolTable::copyFrom(const SymbolTable& other) {
  m_slots.clear();
  m_slots.reserve(other.m_slots.size());
  m_flagged.clear();
  for (const auto& slot : other.m_slots) {
    m_slots.push_back(std::make_unique<Slot>(*slot));
    Slot& mine = *m_slots.back();
    mine.written = mine.listed = false;
    if (mine.live && (mine.entry.garbage || mine.entry.stinking)) {
      listFlags(static_cast<uint32_t>(m_slots.size() - 1));
    }
  }
  m_index = other.m_index;
  m_live = other.m_live;
  m_written.clear();
}

void SymbolTable::forgetWrites() {
  // Only the recorded slots are touched, so the cost follows the writes rather than the table
  // size.
  for (uint32_t i : m_written) m_slots[i]->written = false;
  m_written.clear();
}

void SymbolTable::listFlags(uint32_t slot) {
  Slot& s = *m_slots[slot];
  // listed keeps a slot in m_flagged at most once, however often it is marked.
  if (s.listed) return;
  s.listed = true;
  m_flagged.push_back(slot);
}

void SymbolTable::restore(const SymbolTable& origin) {
  // With more than kKeptNames extra slots, the assignment finds the tables unaligned and copies
  // origin whole, dropping the extra slots.
  if (m_slots.size() > origin.m_slots.size() + kKeptNames) {
    *this = origin;  // too many names came and went: start afresh
    return;
  }
  // By the precondition, slot numbers below origin's size name the same names as in origin, and
  // only written slots can differ. A written slot that origin lacks or has not live is emptied,
  // and any other takes origin's entry back.
  for (uint32_t i : m_written) {
    Slot& mine = *m_slots[i];
    mine.written = false;
    if (i < origin.m_slots.size() && origin.m_slots[i]->live) {
      const Entry& theirs = origin.m_slots[i]->entry;
      if (!mine.live) ++m_live;
      mine.live = true;
      // Copied field by field into the existing entry, so the symbol's vector can reuse its
      // storage.
      mine.entry.symbol = theirs.symbol;
      mine.entry.garbage = theirs.garbage;
      mine.entry.stinking = theirs.stinking;
      if (theirs.garbage || theirs.stinking) listFlags(i);
    } else if (mine.live) {
      mine.live = false;
      mine.entry.symbol.clear();
      mine.entry.garbage = mine.entry.stinking = false;
      --m_live;
    }
  }
  m_written.clear();
}

SymbolTable& SymbolTable::operator=(const SymbolTable& other) {
  if (this == &other) return *this;
  // Most often this table was copied from other before and names came and went since: the
  // slots other has are still ours in the same order, and only their entries need copying.
  const size_t common = other.m_slots.size();
  // The tables line up when each of other's slots holds the same name at the same position and
  // this table has at most kKeptNames more. Then entries are copied in place and the extra slots
  // are emptied; anything else is a full copy.
  bool aligned = common <= m_slots.size() && m_slots.size() <= common + kKeptNames;
  for (size_t i = 0; aligned && i < common; ++i) aligned = m_slots[i]->name == other.m_slots[i]->name;
  if (!aligned) {
    copyFrom(other);
    return *this;
  }
  // Every slot is brought level with other below, so no write is left for restore to undo.
  forgetWrites();
  for (size_t i = 0; i < m_slots.size(); ++i) {
    Slot& mine = *m_slots[i];
    if (i < common && other.m_slots[i]->live) {
      mine.live = true;
      mine.entry = other.m_slots[i]->entry;
    } else {
      mine.live = false;
      mine.entry.symbol.clear();
      mine.entry.garbage = mine.entry.stinking = false;
    }
  }
  // m_flagged is rebuilt from the copied marks, with listed reset first so each marked slot goes
  // in once.
  m_flagged.clear();
  for (uint32_t i = 0; i < m_slots.size(); ++i) {
    m_slots[i]->listed = false;
    if (m_slots[i]->entry.garbage || m_slots[i]->entry.stinking) listFlags(i);
  }
  // The extra slots were all made not live, so other's count holds here too.
  m_live = other.m_live;
  return *this;
}

Symbol SymbolTable::get(const std::string& text) {
  Symbol scratch;
  const Symbol& s = ref(text, scratch);
  // A name's symbol is copied out, while a plain text's scratch is moved out rather than copied.
  return &s == &scratch ? std::move(scratch) : s;
}

uint32_t SymbolTable::slotOf(std::string_view name, uint32_t hash) const {
  if (m_index.empty()) return kNone;
  const size_t mask = m_index.size() - 1;
  // Linear probing from hash & mask. The index is kept at most half full, so an empty place (slot
  // 0) ends a miss. The stored hash is compared first to spare most string comparisons.
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Place& p = m_index[at];
    if (p.slot == 0) return kNone;
    if (p.hash == hash && m_slots[p.slot - 1]->name == name) return p.slot - 1;
  }
}

uint32_t SymbolTable::slotOf(std::string_view name) const { return slotOf(name, NameHash(name)); }

void SymbolTable::index(uint32_t slot, uint32_t hash) {
  const size_t mask = m_index.size() - 1;
  size_t at = hash & mask;
  while (m_index[at].slot != 0) at = (at + 1) & mask;
  m_index[at] = Place{hash, slot + 1};
}

const SymbolTable::Entry* SymbolTable::visible(std::string_view name) const {
  const uint32_t slot = slotOf(name);
  return slot != kNone && m_slots[slot]->live ? &m_slots[slot]->entry : nullptr;
}

uint32_t SymbolTable::ownSlot(std::string_view name) {
  const uint32_t hash = NameHash(name);
  uint32_t slot = slotOf(name, hash);
  if (slot == kNone) {
    slot = static_cast<uint32_t>(m_slots.size());
    m_slots.push_back(std::make_unique<Slot>());
    m_slots.back()->name = name;
    // Once the slots exceed half the index, it is rebuilt at four times the slot count, rounded up
    // to a power of two with at least 32 places, and every name is rehashed. The first name makes
    // 32 places, and the 17th makes 128.
    if (2 * m_slots.size() > m_index.size()) {
      m_index.assign(std::bit_ceil(std::max<size_t>(32, 4 * m_slots.size())), Place{});
      for (uint32_t i = 0; i < m_slots.size(); ++i) index(i, NameHash(m_slots[i]->name));
    } else {
      index(slot, hash);
    }
  }
  Slot& s = *m_slots[slot];
  // The write is recorded whether or not the value will change, since the caller gets the entry to
  // write.
  if (!s.written) {
    s.written = true;
    m_written.push_back(slot);
  }
  if (!s.live) {
    s.live = true;  // its entry was left empty when it was removed
    ++m_live;
  }
  return slot;
}

void SymbolTable::remove(uint32_t i) {
  Slot& slot = *m_slots[i];
  if (!slot.live) return;
  // A removal counts as a write, so restore can bring the name back.
  if (!slot.written) {
    slot.written = true;
    m_written.push_back(i);
  }
  // The slot and its index place stay, so later lookups find it and the name's next use reuses it.
  slot.live = false;
  slot.entry.symbol.clear();
  slot.entry.garbage = slot.entry.stinking = false;
  --m_live;
}

const Symbol& SymbolTable::ref(const std::string& text, Symbol& scratch) {
  if (!IsReference(text)) {
    scratch = text;
    return scratch;
  }
  // A missing name is created rather than reported, so even a read adds a live, empty name and
  // records it as written.
  if (const Entry* e = visible(text)) return e->symbol;
  // Created on lookup, as an empty scalar.
  return own(text).symbol;
}

void SymbolTable::mark_as_garbage(std::string_view name) {
  const uint32_t slot = ownSlot(name);
  // Marking creates the name when absent and counts as a write.
  m_slots[slot]->entry.garbage = true;
  listFlags(slot);
}

void SymbolTable::mark_as_stinking_garbage(std::string_view name) {
  const uint32_t slot = ownSlot(name);
  m_slots[slot]->entry.stinking = true;
  listFlags(slot);
}

void SymbolTable::set_garbage(std::string_view name, Symbol value) {
  const uint32_t slot = ownSlot(name);
  Entry& e = m_slots[slot]->entry;
  e.symbol = std::move(value);
  e.garbage = true;
  listFlags(slot);
}

void SymbolTable::set_garbage(std::string_view name, std::string&& value) {
  const uint32_t slot = ownSlot(name);
  Entry& e = m_slots[slot]->entry;
  e.symbol = std::move(value);  // keeps the symbol's storage for its one value
  e.garbage = true;
  listFlags(slot);
}

void SymbolTable::set_garbage_copy(std::string_view name, const Symbol& value) {
  const uint32_t slot = ownSlot(name);
  Entry& e = m_slots[slot]->entry;
  e.symbol = value;
  e.garbage = true;
  listFlags(slot);
}

void SymbolTable::erase(std::string_view name) {
  if (const uint32_t slot = slotOf(name); slot != kNone) remove(slot);
}

const Symbol* SymbolTable::find(std::string_view name) const {
  const Entry* e = visible(name);
  return e ? &e->symbol : nullptr;
}

std::string SymbolTable::print() const {
  std::map<std::string_view, const Entry*> all;  // in name order
  for (const auto& s : m_slots) {
    if (s->live) all.emplace(s->name, &s->entry);
  }
  std::string out;
  for (const auto& [name, e] : all) {
    // Each value goes in brackets: a list $a of x and y prints "$a = [x] [y]".
    out.append(name) += " =";
    for (const std::string& v : e->symbol.values()) out += " [" + v + "]";
    out += "\n";
  }
  return out;
}

// Removes each live listed slot that carries the chosen mark and compacts m_flagged in place.
// Slots that still carry a mark are kept and the rest are unlisted. remove clears both marks, so a
// slot carrying both leaves with either collection.
void SymbolTable::collect(bool Entry::*flag) {
  size_t kept = 0;
  for (uint32_t i : m_flagged) {
    Slot& s = *m_slots[i];
    if (s.live && s.entry.*flag) remove(i);
    if (s.live && (s.entry.garbage || s.entry.stinking)) {
      m_flagged[kept++] = i;
    } else {
      s.listed = false;
    }
  }
  m_flagged.resize(kept);
}

void SymbolTable::garbage_collector() { collect(&Entry::garbage); }

void SymbolTable::stinking_garbage_collector() { collect(&Entry::stinking); }

// Names that are absent are skipped by erase.
void SymbolTable::gc(const std::vector<std::string>& names) {
  for (const std::string& n : names) erase(n);
}

void SymbolTable::freeze() {
  // Nothing to drop when every slot is live.
  if (m_live == m_slots.size()) return;
  SymbolTable compact;
  for (const auto& s : m_slots) {
    // Live names go in slot order, each with its marks. copyFrom then takes the compact slots and
    // index, drops the removed names' storage and resets the written flags that own set.
    if (s->live) compact.own(s->name) = s->entry;
  }
  copyFrom(compact);
}

}  // namespace Module::BMCConfig
