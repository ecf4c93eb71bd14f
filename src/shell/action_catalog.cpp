/*
 * Holds this utility's action rows: each action name maps to up to four slots that the action
 * handler runs in order. A slot is either the display step kShow or a query text with $...$
 * placeholders filled from the packet. Update actions show first and then write one UPDATE map
 * whose keys take their default when the packet lacks them; the file inventories read one file
 * path. Rows are counted by first letter at compile time, and Bexmond() hands out the rows
 * together with those counts.
 */
#include "shell/action_catalog.h"

namespace ActionCatalog {
namespace {

// Write maps of the update actions. Absent options fall back to their defaults; the file name
// is taken from the packet as is ("*"), and left out when the packet has none.
constexpr const char* W1 =
    "/BMC/UPDATE={bmc=$bmc|FALSE$,update=$update|FALSE$,packagename=$packagename*$,"
    "binary=$binary|FALSE$,bootcode=$bootcode|FALSE$,opecode=$opecode|FALSE$,pia=$pia|FALSE$,"
    "qvb3=$qvb3|FALSE$,secondary=$secondary|FALSE$,nodownversion=$nodownversion|FALSE$,"
    "errorlogging=$errorlogging|FALSE$,non-interactive=$non-interactive|FALSE$,"
    "noplatformcheck=$noplatformcheck|FALSE$}";
// Differs from W1 in that update defaults to TRUE, and it adds the restore, fullrestore, kcs and
// usb keys.
constexpr const char* W2 =
    "/BMC/UPDATE={bmc=$bmc|FALSE$,update=$update|TRUE$,packagename=$packagename*$,"
    "binary=$binary|FALSE$,bootcode=$bootcode|FALSE$,opecode=$opecode|FALSE$,pia=$pia|FALSE$,"
    "qvb3=$qvb3|FALSE$,secondary=$secondary|FALSE$,nodownversion=$nodownversion|FALSE$,"
    "errorlogging=$errorlogging|FALSE$,restore=$restore|FALSE$,fullrestore=$fullrestore|FALSE$,"
    "non-interactive=$non-interactive|FALSE$,kcs=$kcs|FALSE$,usb=$usb|FALSE$,"
    "noplatformcheck=$noplatformcheck|FALSE$}";
// Like W2, but with restorefwdefaults in place of restore and fullrestore.
constexpr const char* W3 =
    "/BMC/UPDATE={bmc=$bmc|FALSE$,update=$update|TRUE$,packagename=$packagename*$,"
    "binary=$binary|FALSE$,bootcode=$bootcode|FALSE$,opecode=$opecode|FALSE$,pia=$pia|FALSE$,"
    "qvb3=$qvb3|FALSE$,secondary=$secondary|FALSE$,nodownversion=$nodownversion|FALSE$,"
    "errorlogging=$errorlogging|FALSE$,restorefwdefaults=$restorefwdefaults|FALSE$,"
    "non-interactive=$non-interactive|FALSE$,kcs=$kcs|FALSE$,usb=$usb|FALSE$,"
    "noplatformcheck=$noplatformcheck|FALSE$}";
// Adds verify, defaulting to TRUE, to W2's keys without the restore keys.
constexpr const char* W4 =
    "/BMC/UPDATE={bmc=$bmc|FALSE$,update=$update|TRUE$,verify=$verify|TRUE$,"
    "packagename=$packagename*$,binary=$binary|FALSE$,bootcode=$bootcode|FALSE$,"
    "opecode=$opecode|FALSE$,pia=$pia|FALSE$,qvb3=$qvb3|FALSE$,secondary=$secondary|FALSE$,"
    "nodownversion=$nodownversion|FALSE$,errorlogging=$errorlogging|FALSE$,"
    "non-interactive=$non-interactive|FALSE$,kcs=$kcs|FALSE$,usb=$usb|FALSE$,"
    "noplatformcheck=$noplatformcheck|FALSE$}";
// W4 with restorefwdefaults added.
constexpr const char* W5 =
    "/BMC/UPDATE={bmc=$bmc|FALSE$,update=$update|TRUE$,verify=$verify|TRUE$,"
    "packagename=$packagename*$,binary=$binary|FALSE$,bootcode=$bootcode|FALSE$,"
    "opecode=$opecode|FALSE$,pia=$pia|FALSE$,qvb3=$qvb3|FALSE$,secondary=$secondary|FALSE$,"
    "nodownversion=$nodownversion|FALSE$,errorlogging=$errorlogging|FALSE$,"
    "restorefwdefaults=$restorefwdefaults|FALSE$,non-interactive=$non-interactive|FALSE$,"
    "kcs=$kcs|FALSE$,usb=$usb|FALSE$,noplatformcheck=$noplatformcheck|FALSE$}";
// Has no update key at all, only verify defaulting to TRUE, and no kcs or usb keys.
constexpr const char* W6 =
    "/BMC/UPDATE={bmc=$bmc|FALSE$,verify=$verify|TRUE$,packagename=$packagename*$,"
    "binary=$binary|FALSE$,bootcode=$bootcode|FALSE$,opecode=$opecode|FALSE$,pia=$pia|FALSE$,"
    "qvb3=$qvb3|FALSE$,secondary=$secondary|FALSE$,nodownversion=$nodownversion|FALSE$,"
    "errorlogging=$errorlogging|FALSE$,restorefwdefaults=$restorefwdefaults|FALSE$,"
    "non-interactive=$non-interactive|FALSE$,noplatformcheck=$noplatformcheck|FALSE$}";
// restorefwdefaults defaults to TRUE here, the only write map where it does.
constexpr const char* W7 =
    "/BMC/UPDATE={bmc=$bmc|FALSE$,update=$update|TRUE$,packagename=$packagename*$,"
    "binary=$binary|FALSE$,bootcode=$bootcode|FALSE$,opecode=$opecode|FALSE$,pia=$pia|FALSE$,"
    "qvb3=$qvb3|FALSE$,secondary=$secondary|FALSE$,nodownversion=$nodownversion|FALSE$,"
    "errorlogging=$errorlogging|FALSE$,restorefwdefaults=$restorefwdefaults|TRUE$,"
    "non-interactive=$non-interactive|FALSE$,noplatformcheck=$noplatformcheck|FALSE$}";
// W8 to W12 name their target key twice; the second assignment wins.
constexpr const char* W8 =
    "/BMC/UPDATE={hsc=$hsc|TRUE$,update=$update|TRUE$,packagename=$packagename*$,"
    "binary=$binary|FALSE$,bootcode=$bootcode|FALSE$,hsc=$hsc|FALSE$,"
    "nodownversion=$nodownversion|FALSE$,secondary=$secondary|FALSE$,"
    "errorlogging=$errorlogging|FALSE$,non-interactive=$non-interactive|FALSE$}";
// Unlike W8 it writes to /HSC/UPDATE and adds verify and opecode. With no hsc in the packet, the
// map ends with hsc=FALSE.
constexpr const char* W9 =
    "/HSC/UPDATE={hsc=$hsc|TRUE$,update=$update|TRUE$,verify=$verify|TRUE$,"
    "packagename=$packagename*$,binary=$binary|FALSE$,bootcode=$bootcode|FALSE$,"
    "opecode=$opecode|FALSE$,secondary=$secondary|FALSE$,hsc=$hsc|FALSE$,"
    "nodownversion=$nodownversion|FALSE$,errorlogging=$errorlogging|FALSE$,"
    "non-interactive=$non-interactive|FALSE$}";
// With me=TRUE in the packet, both me pairs give TRUE; without it, the second pair leaves
// me=FALSE.
constexpr const char* W10 =
    "/BMC/UPDATE={me=$me|TRUE$,update=$update|TRUE$,packagename=$packagename*$,"
    "binary=$binary|FALSE$,bootcode=$bootcode|FALSE$,me=$me|FALSE$,"
    "nodownversion=$nodownversion|FALSE$,errorlogging=$errorlogging|FALSE$,"
    "non-interactive=$non-interactive|FALSE$}";
// Writes /LCP/UPDATE, and its lcp key is given twice, like W8's hsc.
constexpr const char* W11 =
    "/LCP/UPDATE={lcp=$lcp|TRUE$,update=$update|TRUE$,packagename=$packagename*$,"
    "binary=$binary|FALSE$,opcode=$opcode|FALSE$,lcp=$lcp|FALSE$,"
    "nodownversion=$nodownversion|FALSE$,errorlogging=$errorlogging|FALSE$,"
    "non-interactive=$non-interactive|FALSE$}";
// Adds verify to the /LCP/UPDATE keys, along with bootcode, opecode and me, each defaulting to
// FALSE.
constexpr const char* W12 =
    "/LCP/UPDATE={lcp=$lcp|TRUE$,update=$update|TRUE$,verify=$verify|TRUE$,"
    "packagename=$packagename*$,binary=$binary|FALSE$,bootcode=$bootcode|FALSE$,"
    "opecode=$opecode|FALSE$,me=$me|FALSE$,nodownversion=$nodownversion|FALSE$,"
    "errorlogging=$errorlogging|FALSE$,non-interactive=$non-interactive|FALSE$}";

// Not a query: the action handler matches this text exactly and calls the display handler in its
// place.
constexpr const char* kShow = "PerformDummyGetAction";

// Rows stay grouped b, then f, then s. A slot list shorter than kMaxSlots is filled with nullptr,
// which ends it. The file reads use $packagename$ with no default, so an action without
// packagename skips that read.
constexpr ActionRow kRows[] = {
    {"bexmond_commandmismatch", {kShow}},
    {"bexmond_help", {kShow}},
    {"fw_bin_file_inventory", {"/FILE/BIN/\"$packagename$\""}},
    {"fw_hex_file_inventory", {"/FILE/HEX/\"$packagename$\""}},
    {"system_bmc_update_nocommand", {kShow, W1}},
    // The four controller inventories are answered by the pre-processing, which ends the
    // process (shell/controller_inventory.cpp); these rows are never reached.
    {"system_bmc_inventory", {"/BMC/INFO"}},
    {"system_lcp_inventory", {"/BMC/INFO"}},
    {"system_hsc_inventory", {"/BMC/INFO/HSC_BOOT_AREA_VERSION"}},
    {"system_me_inventory", {"/BMC/INFO/ME_BOOT_AREA_VERSION"}},
    {"system_bmc_update", {kShow, W2}},
    {"system_bmc_update_and_set_defaults", {kShow, W3}},
    {"system_bmc_update_and_verify", {kShow, W4}},
    {"system_bmc_update_verify_and_set_defaults", {kShow, W5}},
    {"system_bmc_verify", {kShow, W6}},
    {"system_setdef", {kShow, W7}},
    {"system_hsc_update", {kShow, W8}},
    {"system_hsc_update_and_verify", {kShow, W9}},
    {"system_me_update", {kShow, W10}},
    {"system_lcp_update", {kShow, W11}},
    {"system_lcp_update_and_verify", {kShow, W12}},
};

// For these rows the counts come to b:2, f:2 and s:16, so a lookup by 's' starts at index 4 and
// covers 16 rows.
constexpr Catalog kCatalog{kRows, GroupByLetter(std::span<const ActionRow>(kRows))};

}  // namespace

// Returns the single constant catalog, whose reference stays valid for the whole run.
const Catalog& Bexmond() { return kCatalog; }

}  // namespace ActionCatalog
