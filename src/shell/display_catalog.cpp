/*
 * Holds, as compile-time tables, the template lines of every screen the utility draws, keyed by
 * action name. Each row pairs a name with a span over one of the arrays below. Several update rows
 * share the one-line kUpdate array, and the help and mismatch screens are built by joining a
 * lead-in onto kUsage. DisplayHandler looks a row up by the packet's ActionName and renders its
 * lines in order, except the header row, which it prints verbatim when a UtilityHeader line names
 * it.
 */
#include "shell/display_catalog.h"

#include <array>
#include <cstddef>

namespace DisplayCatalog {
namespace {

// Concatenates two string arrays at compile time; the result's size comes from the template
// arguments, so kHelp has 1 + 31 = 32 lines and kMismatch 2 + 31 = 33.
template <size_t A, size_t B>
constexpr std::array<const char*, A + B> Join(const std::array<const char*, A>& a,
                                              const std::array<const char*, B>& b) {
  // Value-initialised so the array is usable in a constant expression; the two loops then
  // overwrite every slot.
  std::array<const char*, A + B> out{};
  for (size_t i = 0; i < A; ++i) out[i] = a[i];
  for (size_t i = 0; i < B; ++i) out[A + i] = b[i];
  return out;
}

// PrintHeader writes these lines out as they stand, without the name=text split or placeholder
// filling other rows get, which is why they carry no PlainText= prefix.
constexpr std::array<const char*, 2> kHeader = {
    "\nbexmond BMC Firmware Update Utility Version 14.1 Build 12\n",
    "Copyright (c) The bexmond Authors. All rights reserved.\n",
};

// The usage text; the mismatch screen shows it too, behind its own first line.
constexpr std::array<const char*, 31> kUsage = {
    "PlainText=\n*******************************************************************************",
    "PlainText=\nUsage: BEXMOND <options> <hexfile|Image file>",
    "PlainText=\nThe character in parenthesis can be substituted for the entire option.",
    "PlainText=\n-/?            Displays the command line help.",
    "PlainText=\n-(h)elp       Displays the command line help.",
    "PlainText=\n-ni           Forces the utility into non-interactive mode.  The operation,",
    "PlainText=\n              area and primary or secondary controller must be specified.",
    "PlainText=\n-(u)pload     Uploads the areas specified in the (boot, op, pia) arguments.",
    "PlainText=\n-(v)erify     Verifies the areas specified in the (boot, op, pia) arguments.",
    "PlainText=\n-(i)nventory  Displays an inventory of the input file or a controller. ",
    "PlainText=\n-(b)oot       Applies the specified operation to the Boot Block.",
    "PlainText=\n-(o)p         Applies the specified operation to the Op Code.",
    "PlainText=\n-pia          Applies the specified operation to the PIA.",
    "PlainText=\n-(s)econdary  Selects the secondary controller as the target of the operations.",
    "PlainText=\n-address=XX   Optionally specified address (default=20).",
    "PlainText=\n-if=kcs or -if=usb Specifies the interface to be used for BMC update.",
    "PlainText=\n-errlog=file  Specifies the file to write the error log to in case of errors.",
    "PlainText=\n-bin          Specify this option if input file is a firmware image.",
    "PlainText=\n-r            Restores the BMC configuration to defaults.",
    "PlainText=\n-setdef       Restores the default non volatile BMC FW settings.",
    "PlainText=\nExample system inventory command:",
    "PlainText=\n   bexmond -i -address=20",
    "PlainText=\nExample file inventory command:",
    "PlainText=\n  bexmond -i sample.hex",
    "PlainText=\nExample non-interactive primary device update:",
    "PlainText=\n   bexmond -ni -u -o -pia sample.hex -errlog=errlog.txt",
    "PlainText=\n   bexmond -ni -u -b -o -pia sample.bin -errlog=errlog.txt",
    "PlainText=\nThe utility allows use of the following combinations of arguments:",
    "PlainText=\nbexmond [-/? | -h] [-ni] [[-u] [-v] | [-i]] [-b] [-o] [-pia] [-s]",
    "PlainText=\n[-address=XX] [-errlog=file] [hexfile|imgfile]",
    "PlainText=\n*******************************************************************************",
};

// Starts with the UtilityHeader line so the header row prints first. In the usage text a slash
// before the first '?' escapes it, so "-/?" renders as "-?" and no condition is read from that
// line.
constexpr auto kHelp = Join(std::array<const char*, 1>{"UtilityHeader=bexmond"}, kUsage);
// This row's action name is also the one RunActions turns into exit status 1.
constexpr auto kMismatch = Join(
    std::array<const char*, 2>{"UtilityHeader=bexmond",
                               "PlainText=\n Invalid Command Line Arguements..\n"},
    kUsage);

// Update screens only open with the header; the update procedure prints its own progress.
constexpr std::array<const char*, 1> kUpdate = {"UtilityHeader=bexmond"};

// Each version row names an answer path built from $packagename$, and its value prints behind the
// label only when an answer map holds that path; its ?$bootcode$-style condition hides it when the
// packet lacks that key. The separators, inventory line and termination line are conditioned on
// the boot-area path, so they appear only when some answer holds it.
constexpr std::array<const char*, 15> kHexInventory = {
    "UtilityHeader=bexmond",
    "PlainText=Loading $packagename$\n",
    "PlainText=*************************************************** ?/FILE/HEX/\"$packagename$\"/BOOT_AREA_VERSION",
    "PlainText=\nInventory on $packagename$?/FILE/HEX/\"$packagename$\"/BOOT_AREA_VERSION",
    "/FILE/HEX/\"$packagename$\"/BOOT_AREA_VERSION=\n\nBoot Block\t?$bootcode$",
    "/FILE/HEX/\"$packagename$\"/OP_AREA_VERSION=\nOp code \t?$opecode$",
    "/FILE/HEX/\"$packagename$\"/PIA_AREA_VERSION=\nPIA \t\t?$pia$",
    "/FILE/HEX/\"$packagename$\"/ME_BOOT_AREA_VERSION=\n\nBoot Block \t?$bootcode$",
    "/FILE/HEX/\"$packagename$\"/LCP_BOOT_AREA_VERSION=\n\nBoot Block \t?$bootcode$",
    "/FILE/HEX/\"$packagename$\"/LCP_OP_AREA_VERSION=\nOp Code \t?$opecode$",
    "/FILE/HEX/\"$packagename$\"/HSC_BOOT_AREA_VERSION=\n\nBoot Block\t?$bootcode$",
    "/FILE/HEX/\"$packagename$\"/HSC_OP_AREA_VERSION=\nOp Code \t?$opecode$",
    "/FILE/HEX/\"$packagename$\"/QVB_VERSION=\nQVB3 \t\t?$qvb3$",
    "PlainText=\n*************************************************** ?/FILE/HEX/\"$packagename$\"/BOOT_AREA_VERSION",
    "PlainText=\nSuccessful Termination\n ?/FILE/HEX/\"$packagename$\"/BOOT_AREA_VERSION",
};

// Unlike the hex screen, no line here carries an answer condition: the separators always print,
// the lines naming $packagename$ print whenever the packet has that key, and no termination line
// follows.
constexpr std::array<const char*, 12> kBinInventory = {
    "UtilityHeader=bexmond",
    "PlainText=\nLoading $packagename$\n",
    "PlainText=*************************************************** ",
    "PlainText=\nInventory on $packagename$: \n",
    "/FILE/BIN/\"$packagename$\"/BOOT_AREA_VERSION=\nBoot Block \t?$bootcode$",
    "/FILE/BIN/\"$packagename$\"/OP_AREA_VERSION=\nOp code \t?$opecode$",
    "/FILE/BIN/\"$packagename$\"/ME_BOOT_AREA_VERSION=\n\nBoot Block \t?$bootcode$",
    "/FILE/BIN/\"$packagename$\"/LCP_BOOT_AREA_VERSION=\n\nBoot Block \t?$bootcode$",
    "/FILE/BIN/\"$packagename$\"/LCP_OP_AREA_VERSION=\nOp code \t?$opecode$",
    "/FILE/BIN/\"$packagename$\"/HSC_BOOT_AREA_VERSION=\n\nBoot Block \t?$bootcode$",
    "/FILE/BIN/\"$packagename$\"/HSC_OP_AREA_VERSION=\nOp Code \t?$opecode$",
    "PlainText=\n*************************************************** ",
};

// The controller inventories print their own screens (shell/controller_inventory.cpp); the
// LCP's there follows its row here.
constexpr std::array<const char*, 8> kBmcInventory = {
    "UtilityHeader=bexmond",
    "PlainText=***************************************************\n",
    "PlainText=Trying to communicate with device on address 0x20\n",
    "PlainText=Inventory on address 0x20\n",
    "/BMC/INFO/BOOT_AREA_VERSION=\nBoot Block \t?$bootcode$",
    "/BMC/INFO/OP_AREA_VERSION=\nOp Code \t?$opecode$",
    "PlainText=\n***************************************************",
    "PlainText=\nSuccessful Termination\n",
};

// At most one address line appears. Without secondary in the packet, the 0xc2 line is hidden and
// the 0xc0 line is cut at its '~', printing "\nInventory on address 0xc0". With secondary present,
// the '~' line is hidden and the 0xc2 line may print.
constexpr std::array<const char*, 9> kHscInventory = {
    "UtilityHeader=bexmond",
    "PlainText=\n***************************************************",
    "PlainText=\nTrying to communicate with device on address  0xc0",
    "PlainText=\nInventory on address 0xc2?$secondary$",
    "PlainText=\nInventory on address 0xc0~$secondary$",
    "/BMC/INFO/HSC_BOOT_AREA_VERSION=\nBoot Block \t?$bootcode$",
    "/BMC/INFO/HSC_OP_AREA_VERSION=\nOp Code \t?$opecode$",
    "PlainText=\n***************************************************",
    "PlainText=\nSuccessful Termination\n",
};

// The separators and "Successful Termination" carry no condition, so they print even when no
// answer holds the ME boot-area path; in that case the version line prints nothing.
constexpr std::array<const char*, 7> kMeInventory = {
    "UtilityHeader=bexmond",
    "PlainText=\n***************************************************",
    "PlainText=\nTrying to communicate with device on address 0x2c",
    "PlainText=\nInventory on address 0x2c",
    "/BMC/INFO/ME_BOOT_AREA_VERSION=\nBoot Block \t?$bootcode$",
    "PlainText=\n***************************************************",
    "PlainText=\nSuccessful Termination\n",
};

// Only the termination line is conditioned on an answer path, so "Successful Termination" appears
// only when some answer holds /BMC/INFO/LCP_BOOT_AREA_VERSION.
constexpr std::array<const char*, 8> kLcpInventory = {
    "UtilityHeader=bexmond",
    "PlainText=\n***************************************************",
    "PlainText=\nTrying to communicate with device on address 0x22",
    "PlainText=\nInventory on address 0x22",
    "/BMC/INFO/LCP_BOOT_AREA_VERSION=\nBoot Block \t?$bootcode$",
    "/BMC/INFO/LCP_OP_AREA_VERSION=\nOp Code \t?$opecode$",
    "PlainText=\n***************************************************",
    "PlainText=\nSuccessful Termination\n ?/BMC/INFO/LCP_BOOT_AREA_VERSION",
};

// Listed in name order, which keeps rows with the same first letter together. The handler's lookup
// scans only the Count rows from FirstIndex for a name's first letter, so a new row belongs beside
// the others of its letter. Action names match exactly; header rows match without case.
constexpr DisplayRow kRows[] = {
    {"bexmond_commandmismatch", kMismatch},
    {"bexmond_header_release_mode", kHeader},
    {"bexmond_help", kHelp},
    {"fw_bin_file_inventory", kBinInventory},
    {"fw_hex_file_inventory", kHexInventory},
    {"system_bmc_inventory", kBmcInventory},
    {"system_bmc_update", kUpdate},
    {"system_bmc_update_and_set_defaults", kUpdate},
    {"system_bmc_update_and_verify", kUpdate},
    {"system_bmc_update_nocommand", kUpdate},
    {"system_bmc_update_verify_and_set_defaults", kUpdate},
    {"system_bmc_verify", kUpdate},
    {"system_hsc_inventory", kHscInventory},
    {"system_hsc_update", kUpdate},
    {"system_hsc_update_and_verify", kUpdate},
    {"system_lcp_inventory", kLcpInventory},
    {"system_lcp_update", kUpdate},
    {"system_lcp_update_and_verify", kUpdate},
    {"system_me_inventory", kMeInventory},
    {"system_me_update", kUpdate},
    {"system_setdef", kUpdate},
};

// The letter groups are computed from kRows at compile time, so they describe this array as it
// stands.
constexpr Catalog kCatalog{kRows,
                           ActionCatalog::GroupByLetter(std::span<const DisplayRow>(kRows))};

}  // namespace

// The catalog is constant-initialised, so callers such as DisplayHandler's default argument may
// keep the reference.
const Catalog& Bexmond() { return kCatalog; }

}  // namespace DisplayCatalog
