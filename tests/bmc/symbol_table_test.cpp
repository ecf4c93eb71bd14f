// A table sharing a frozen base must behave exactly as a plain copy of it would, and never
// change the base other copies read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/bmc/symbol.h"

namespace Module::BMCConfig {
namespace {

struct Step {
  char op;  // s set, g set_garbage, a append through [], e erase, m stinking mark, r read,
            // c garbage_collector, C stinking_garbage_collector, f freeze
  const char* name;
  const char* value;
};

void Apply(SymbolTable& t, const Step& s) {
  switch (s.op) {
    case 's': t.set(s.name, Symbol(s.value)); break;
    case 'g': t.set_garbage(s.name, Symbol(s.value)); break;
    case 'a': t[s.name].operator,(s.value); break;
    case 'e': t.erase(s.name); break;
    case 'm': t.mark_as_stinking_garbage(s.name); break;
    case 'r': t.get(s.name); break;
    case 'c': t.garbage_collector(); break;
    case 'C': t.stinking_garbage_collector(); break;
    case 'f': t.freeze(); break;
  }
}

struct Case {
  const char* what;
  std::vector<Step> before;  // applied before the base is frozen
  std::vector<Step> after;
};

TEST(SymbolTableTest, SharedBaseBehavesAsAPlainCopy) {
  const std::vector<Case> cases = {
      {"read only", {}, {{'r', "$A", ""}, {'r', "$NEW", ""}}},
      {"overwrite", {}, {{'s', "$A", "x"}, {'g', "$B", "y"}}},
      {"append keeps the base value", {}, {{'a', "$A", "more"}}},
      {"erase then recreate is empty", {}, {{'e', "$A", ""}, {'a', "$A", "z"}, {'e', "$B", ""}}},
      {"erase then read creates blank", {}, {{'e', "$C", ""}, {'r', "$C", ""}}},
      {"collected base name stays gone", {}, {{'g', "$A", "t"}, {'c', "", ""}}},
      {"stinking base name stays gone", {}, {{'m', "$B", ""}, {'C', "", ""}, {'r', "$D", ""}}},
      {"flags frozen into the base", {{'g', "$C", "3"}, {'m', "$A", ""}},
       {{'c', "", ""}, {'C', "", ""}}},
      {"refrozen", {}, {{'e', "$A", ""}, {'s', "$D", "4"}, {'f', "", ""}, {'g', "$B", "w"},
                        {'c', "", ""}}},
  };
  const std::vector<std::string> names = {"$A", "$B", "$C", "$D", "$NEW"};
  for (const Case& c : cases) {
    SymbolTable loaded;
    loaded.set("$A", Symbol("1"));
    loaded.set("$B", Symbol("2"));
    loaded.set("$C", Symbol("3"));
    for (const Step& s : c.before) Apply(loaded, s);
    SymbolTable frozen = loaded;
    frozen.freeze();
    const std::string base = frozen.print();
    EXPECT_EQ(base, loaded.print()) << c.what;

    SymbolTable plain = loaded, shared = frozen;
    for (const Step& s : c.after) {
      Apply(plain, s);
      Apply(shared, s);
    }
    EXPECT_EQ(shared.print(), plain.print()) << c.what;
    EXPECT_EQ(shared.size(), plain.size()) << c.what;
    for (const std::string& n : names) {
      EXPECT_EQ(shared.contains(n), plain.contains(n)) << c.what << " " << n;
      const Symbol* p = plain.find(n);
      const Symbol* s = shared.find(n);
      if (p && s) {
        EXPECT_EQ(*s, *p) << c.what << " " << n;
      }
    }
    EXPECT_EQ(frozen.print(), base) << c.what << ": the shared base changed";

    // A copy put back to its origin after the steps equals the origin, and takes the steps
    // again as a plain copy does.
    SymbolTable reused = frozen;
    for (int round = 0; round < 2; ++round) {
      for (const Step& s : c.after) {
        if (s.op != 'f') Apply(reused, s);  // freezing changes no content
      }
      EXPECT_EQ(reused.print(), plain.print()) << c.what << " round " << round;
      reused.restore(frozen);
      EXPECT_EQ(reused.print(), base) << c.what << " round " << round;
      EXPECT_EQ(reused.size(), frozen.size()) << c.what << " round " << round;
      // A table that made a great many names is put back as well.
      for (int i = 0; i < 3000; ++i) reused.set_garbage("$N" + std::to_string(i), Symbol("v"));
      reused.restore(frozen);
      EXPECT_EQ(reused.print(), base) << c.what << " round " << round << " after many names";
      for (const std::string& n : names) {
        EXPECT_EQ(reused.contains(n), frozen.contains(n)) << c.what << " " << n;
      }
    }
  }
}

}  // namespace
}  // namespace Module::BMCConfig
