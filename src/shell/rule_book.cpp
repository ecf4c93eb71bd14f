/*
 * Builds the utility's rule book from four literal tables. Synonyms map long options to short
 * ones. Parameter names map an option without its prefix to its packet key. Candidate lists give,
 * for each main option, the actions to try in order. kRules holds one row per group of entries of
 * one action; BuildRuleBook splits each row's entries at blanks and gives every key that row's
 * companion list and terminal flag, so each action ends up with a rule map of its own.
 */
#include "shell/rule_book.h"

#include <sstream>

namespace BEXMOND {
namespace {

// A key and its value in one of the three string maps.
struct Pair {
  const char* key;
  const char* value;
};

// Long forms only, plus "?", which reaches help, whose candidate list is under "h".
const Pair kSynonyms[] = {
    {"upload", "u"}, {"opcode", "o"}, {"boot", "b"},      {"verify", "v"},
    {"?", "h"},      {"secondary", "s"}, {"inventory", "i"},
};

// Keys are the option after its prefix, including its value where the value decides the packet
// key: "address=20" gives "bmc", and "address=22" gives "lcp".
const Pair kParameterNames[] = {
    {"address=c0", "hsc"},
    {"nodownrev", "nodownversion"},
    {"v", "verify"},
    {"b", "bootcode"},
    {"setdef", "restorefwdefaults"},
    {"r", "restore"},
    {"fr", "fullrestore"},
    {"if=usb", "usb"},
    {"o", "opecode"},
    {"address=2c", "me"},
    {"if=kcs", "kcs"},
    {"qvb3", "qvb3"},
    {"ni", "non-interactive"},
    {"bin", "binary"},
    {"address=20", "bmc"},
    {"pia", "pia"},
    {"s", "secondary"},
    {"address=22", "lcp"},
    {"nopc", "noplatformcheck"},
    {"i", "inventory"},
    {"errorlog", "errorlogging"},
    {"u", "upload"},
};

// Each list holds blank-separated action names in trial order; "u" offers nine actions and "i"
// offers six.
const Pair kCandidateLists[] = {
    {"setdef", "system_setdef"},
    {"noaction", "system_bmc_update_nocommand"},
    {"h", "bexmond_help"},
    {"i",
     "fw_hex_file_inventory system_hsc_inventory system_me_inventory fw_bin_file_inventory "
     "system_bmc_inventory system_lcp_inventory"},
    {"u",
     "system_bmc_update_and_verify system_me_update system_lcp_update_and_verify "
     "system_lcp_update system_hsc_update_and_verify system_bmc_update_and_set_defaults "
     "system_hsc_update system_bmc_update system_bmc_update_verify_and_set_defaults"},
};

// One row per group of entries that share a terminal flag and a companion list; entry keys are
// blank-separated. Companion lists are literal, trailing blanks included.
struct RuleRow {
  const char* action;
  // Blank-separated keys, each in one of the key forms of RuleMap.
  const char* entries;
  bool terminal;
  const char* companions;
};

// kMore marks an entry at which a command line may not end, so one of its companions has to
// follow.
constexpr bool kEnd = true;   // a command line may end at the entry
constexpr bool kMore = false;

// Reading system_me_update by its rows: "!-u" cannot end a line and may be followed only by
// "-address=2c". That option may end the line or take "$packagename" or further options. So "-u
// -address=2c" is complete, and "-u" alone is not.
const RuleRow kRules[] = {
    {"system_bmc_update_and_verify", "!-u", kMore, "-v"},
    {"system_bmc_update_and_verify",
     "$packagename -b -bin -errorlog=temp -if=kcs -if=usb -ni -nodownrev -nopc -o -pia -qvb3 -s",
     kEnd, "-if=kcs -if=usb -bin -b -o -ni -pia -qvb3 -s -nodownrev -errorlog=temp -nopc "},
    {"system_bmc_update_and_verify", "-v", kEnd,
     "$packagename -if=kcs -if=usb -bin -b -o -ni -pia -qvb3 -s -nodownrev -errorlog=temp -nopc "},

    {"system_me_update", "!-u", kMore, "-address=2c"},
    {"system_me_update", "$packagename -b -bin -errorlog -ni -nodownrev", kEnd,
     "-bin -b -ni -nodownrev -errorlog "},
    {"system_me_update", "-address=2c", kEnd, "$packagename -bin -b -ni -nodownrev -errorlog "},

    {"system_setdef", "!-setdef", kEnd, "-bin -nopc "},
    {"system_setdef", "-bin -nopc", kEnd, "-bin -nopc "},

    {"system_lcp_update_and_verify", "!-u", kMore, "-v"},
    {"system_lcp_update_and_verify",
     "$packagename -address=22 -b -bin -errorlog=temp -ni -nodownrev -o", kEnd,
     "-address=22 -bin -b -ni -o -nodownrev -errorlog=temp "},
    {"system_lcp_update_and_verify", "-v", kEnd,
     "$packagename -address=22 -bin -b -ni -o -nodownrev -errorlog=temp "},

    {"system_lcp_update", "!-u", kMore, "-address=22"},
    {"system_lcp_update", "-address=22", kEnd, "$packagename -bin -b -ni -o -nodownrev -errorlog "},
    {"system_lcp_update", "$packagename -b -bin -errorlog -ni -nodownrev -o", kEnd,
     "-bin -b -ni -o -nodownrev -errorlog "},

    {"bexmond_help", "!-h", kEnd, ""},

    {"system_bmc_update_nocommand", "!-noaction", kEnd, "-bin -nopc "},
    {"system_bmc_update_nocommand", "-bin -nopc", kEnd, "-bin -nopc "},

    {"system_hsc_update_and_verify", "!-u", kMore, "-v"},
    {"system_hsc_update_and_verify",
     "$packagename -address=c0 -b -bin -errorlog=temp -ni -nodownrev -s", kEnd,
     "-address=c0 -s -bin -ni -b -nodownrev -errorlog=temp "},
    {"system_hsc_update_and_verify", "-v", kEnd,
     "$packagename -address=c0 -s -bin -ni -b -nodownrev -errorlog=temp "},

    {"system_bmc_update_and_set_defaults", "!-u", kMore, "-setdef"},
    {"system_bmc_update_and_set_defaults",
     "$packagename -address=20 -b -bin -errorlog=temp -if=kcs -if=usb -ni -nodownrev -nopc -o "
     "-pia -qvb3 -s",
     kEnd,
     "-if=kcs -if=usb -address=20 -ni -bin -b -o -pia -qvb3 -s -nodownrev -errorlog=temp -nopc "},
    {"system_bmc_update_and_set_defaults", "-setdef", kEnd,
     "$packagename -if=kcs -if=usb -address=20 -ni -bin -b -o -pia -qvb3 -s -nodownrev "
     "-errorlog=temp -nopc "},

    {"fw_hex_file_inventory", "!-i", kMore, "$packagename"},
    {"fw_hex_file_inventory", "$packagename -b -o -pia -qvb3", kEnd, "-b -o -pia -qvb3 "},

    {"system_hsc_update", "!-u", kMore, "-address=c0"},
    {"system_hsc_update", "$packagename -b -bin -errorlog=temp -ni -nodownrev -s", kEnd,
     "-s -bin -ni -b -nodownrev -errorlog=temp "},
    {"system_hsc_update", "-address=c0", kEnd,
     "$packagename -s -bin -ni -b -nodownrev -errorlog=temp "},

    {"system_bmc_update", "!-u", kEnd,
     "$packagename -fr -r -if=kcs -if=usb -address=20 -bin -ni -b -o -pia -qvb3 -s -nodownrev "
     "-errorlog -nopc "},
    {"system_bmc_update",
     "$packagename -address=20 -b -bin -errorlog -fr -if=kcs -if=usb -ni -nodownrev -nopc -o "
     "-pia -r -qvb3 -s",
     kEnd,
     "-fr -r -if=kcs -if=usb -address=20 -bin -ni -b -o -pia -qvb3 -s -nodownrev -errorlog "
     "-nopc "},

    {"system_bmc_verify", "!-v", kEnd,
     "$packagename -address=20 -address=c0 -address=2c -bin -b -o -ni -qvb3 -s -nodownrev "
     "-errorlog=temp -nopc "},
    {"system_bmc_verify",
     "$packagename -address=20 -address=2c -address=c0 -b -bin -errorlog=temp -ni -nodownrev "
     "-nopc -o -qvb3 -s",
     kEnd,
     "-address=20 -address=c0 -address=2c -bin -b -o -ni -qvb3 -s -nodownrev -errorlog=temp "
     "-nopc "},

    {"system_hsc_inventory", "!-i", kMore, "-address=c0"},
    {"system_hsc_inventory", "-address=c0 -b", kEnd, "-b "},

    {"system_me_inventory", "!-i", kMore, "-address=2c"},
    {"system_me_inventory", "-address=2c -b", kEnd, "-b "},

    {"system_bmc_update_verify_and_set_defaults", "!-u", kMore, "-v"},
    {"system_bmc_update_verify_and_set_defaults",
     "$packagename -address=20 -b -bin -errorlog=temp -if=kcs -if=usb -ni -nodownrev -nopc -o "
     "-pia -qvb3 -s",
     kEnd,
     "-if=kcs -if=usb -ni -address=20 -bin -b -o -pia -qvb3 -s -nodownrev -errorlog=temp -nopc "},
    {"system_bmc_update_verify_and_set_defaults", "-setdef", kEnd,
     "$packagename -if=kcs -if=usb -ni -address=20 -bin -b -o -pia -qvb3 -s -nodownrev "
     "-errorlog=temp -nopc "},
    {"system_bmc_update_verify_and_set_defaults", "-v", kMore, "-setdef"},

    {"fw_bin_file_inventory", "!-i", kMore, "$packagename"},
    {"fw_bin_file_inventory", "-b -bin -o -pia -qvb3", kEnd, "-b -o -pia -qvb3 "},
    {"fw_bin_file_inventory", "$packagename", kMore, "-bin"},

    {"system_bmc_inventory", "!-i", kEnd, "-address=20 -b -o -pia -qvb3 "},
    {"system_bmc_inventory", "-address=20 -b -o -pia -qvb3", kEnd,
     "-address=20 -b -o -pia -qvb3 "},

    {"system_lcp_inventory", "!-i", kMore, "-address=22"},
    {"system_lcp_inventory", "-address=22 -b -o", kEnd, "-b -o "},
};

// A repeated key keeps the value of its last pair.
template <size_t N>
std::map<std::string, std::string> ToMap(const Pair (&pairs)[N]) {
  std::map<std::string, std::string> m;
  for (const Pair& p : pairs) m[p.key] = p.value;
  return m;
}

}  // namespace

// Each call builds a fresh book from the tables; nothing is kept between calls.
RuleBook BuildRuleBook() {
  RuleBook book;
  book.synonyms = ToMap(kSynonyms);
  book.parameterNames = ToMap(kParameterNames);
  book.candidateLists = ToMap(kCandidateLists);
  for (const RuleRow& row : kRules) {
    // operator[] creates the action's rule map on its first row, so the rows of one action need
    // not be adjacent.
    RuleMap& rules = book.actionRules[row.action];
    // Splitting at any whitespace lets a long entry list span several joined literals. A key
    // repeated within one action takes the entry of the last row that names it, and the companion
    // text is stored with its trailing blank.
    std::istringstream keys(row.entries);
    std::string key;
    while (keys >> key) rules[key] = RuleEntry{row.companions, row.terminal};
  }
  return book;
}

}  // namespace BEXMOND
