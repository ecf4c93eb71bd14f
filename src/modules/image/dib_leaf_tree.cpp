/*
 * Publishes an image model's DIB fields into an AnswerTree by walking constant tables, with no
 * other state. Each Container pairs a DibContainer bit with its node name and a Section of Leaf
 * entries, and each Leaf pairs a leaf name with a const text accessor of the parser.
 * AddDibContainer creates the container node, then calls the accessors in table order and adds
 * each text as a leaf. For PIA_DIB, the head is followed by the sections of the kPiaTails entry
 * whose version text equals the model's getPiaAreaDibVersion result. The answer order is therefore
 * exactly the table order.
 */
#include "modules/image/dib_leaf_tree.h"

#include <cstdint>

namespace Module {
namespace {

using Parser = QuorlHexFileParser_NS::QuorlHexFileParser;
using Getter = std::string (Parser::*)() const;

// A leaf name and the accessor that gives its text; every accessor must be a const member
// returning std::string so it fits Getter.
struct Leaf {
  const char* name;
  Getter get;
};

// The children of each DIB container, in answer order (PIA_DIB: the head, then the tail of its
// variant).
const Leaf kBootLeaves[] = {
    {"ACRONYM", &Parser::getBootAreaDibAcronym},
    {"PRIMARY_ADDR", &Parser::getBootAreaDibPrimaryAddr},
    {"SECONDARY_ADDR", &Parser::getBootAreaDibSecondaryAddr},
    {"COOKIE", &Parser::getBootAreaDibCookie},
    {"VERSION", &Parser::getBootAreaDibVersion},
    {"STRUCT_SIZE", &Parser::getBootAreaDibStructSize},
    {"PLATFORM_NAME", &Parser::getBootAreaDibPlatformName},
    {"FLASH_TYPE", &Parser::getBootAreaDibFlashType},
    {"RESERVED_1", &Parser::getBootAreaDibReserved_1},
    {"BOOT_START", &Parser::getBootAreaDibBootStart},
    {"BOOT_END", &Parser::getBootAreaDibBootEnd},
    {"RESERVED_2", &Parser::getBootAreaDibReserved_2},
    {"MAJOR_VERSION", &Parser::getBootAreaDibMajorVersion},
    {"MINOR_VERSION", &Parser::getBootAreaDibMinorVersion},
    {"DATE", &Parser::getBootAreaDibDate},
    {"TIME", &Parser::getBootAreaDibTime},
    {"RESERVED_3", &Parser::getBootAreaDibReserved_3},
    {"CHECKSUM", &Parser::getBootAreaDibCheckSum},
};

const Leaf kOpCodeLeaves[] = {
    {"COOKIE", &Parser::getOpcodeAreaDibCookie},
    {"VERSION", &Parser::getOpcodeAreaDibVersion},
    {"STRUCT_SIZE", &Parser::getOpcodeAreaDibStructSize},
    {"RESERVED_1", &Parser::getOpcodeAreaDibReserved_1},
    {"OPCODE_START", &Parser::getOpcodeAreaDibOpStart},
    {"OPCODE_END", &Parser::getOpcodeAreaDibOpEnd},
    {"OPCODE_RUN", &Parser::getOpcodeAreaDibOpRun},
    {"RESERVED_2", &Parser::getOpcodeAreaDibReserved_2},
    {"MAJOR_VERSION", &Parser::getOpcodeAreaDibMajorVersion},
    {"MINOR_VERSION", &Parser::getOpcodeAreaDibMinorVersion},
    {"DATE", &Parser::getOpcodeAreaDibDate},
    {"TIME", &Parser::getOpcodeAreaDibTime},
    {"RESERVED_3", &Parser::getOpcodeAreaDibReserved_3},
    {"CHECKSUM", &Parser::getOpcodeAreaDibCheckSum},
};

// The two checksum leaves sit in the head table, so they come before any variant's tail leaves in
// the answer.
const Leaf kPiaHeadLeaves[] = {
    {"COOKIE", &Parser::getPiaAreaDibCookie},
    {"VERSION", &Parser::getPiaAreaDibVersion},
    {"STRUCT_SIZE", &Parser::getPiaAreaDibStructSize},
    {"FORMAT_REVISION", &Parser::getPiaAreaDibRevision},
    {"INSTANCE_VERSION", &Parser::getPiaAreaDibInstanceVersion},
    {"DATE", &Parser::getPiaAreaDibDate},
    {"CREATOR_ID", &Parser::getPiaAreaDibCId},
    {"PLATFORM_ID", &Parser::getPiaAreaDibPlatformID},
    {"PLATFORM_GROUP", &Parser::getPiaAreaDibPlatformGroup},
    {"PIA_CHECKSUM", &Parser::getPiaAreaDibChecksum},
    {"HEADER_CHECKSUM", &Parser::getPiaAreaDibHeaderChecksum},
};

// Variant 3's tail shares its BIOS_ID_STRING accessor with variant 2.
const Leaf kPiaVariant3Leaves[] = {
    {"PAD_1", &Parser::getPiaAreaDibReserved1},
    {"BIOS_ID_STRING", &Parser::getPiaArea23DibBiosId},
    {"START_ADDR", &Parser::getPiaAreaDibStartAddress},
    {"END_ADDR", &Parser::getPiaAreaDibEndAddress},
    {"NO_OF_AREAS", &Parser::getPiaArea3DibNoOfArea},
    {"PAD_2", &Parser::getPiaArea3DibPad2},
};

// A one-entry table, so that variant 2 can put BIOS_ID_STRING before the sixteen values.
const Leaf kPiaBiosIdLeaves[] = {
    {"BIOS_ID_STRING", &Parser::getPiaArea23DibBiosId},
};

// Shared by variants 1 and 2; the order here sets the answer order and does not follow the
// positions in Layout::Pia::Value.
const Leaf kPiaValueLeaves[] = {
    {"DEVICE_CFG_AREA_OFFSET", &Parser::getPiaArea12DibDeviceCfgAreaOffset},
    {"DEVICE_CFG_AREA_SIZE", &Parser::getPiaArea12DibDeviceCfgAreaSize},
    {"SIGNAL_CONFIG_AREA_OFFSET", &Parser::getPiaArea12DibSignalConfigAreaOffset},
    {"SIGNAL_CONFIG_AREA_SIZE", &Parser::getPiaArea12DibSignalConfigAreaSize},
    {"FAULT_INDICATION_OFFSET", &Parser::getPiaArea12DibFaultIndicationOffset},
    {"FAULT_INDICATION_SIZE", &Parser::getPiaArea12DibFaultIndicationSize},
    {"SENSOR_CONFIG_AREA_OFFSET", &Parser::getPiaArea12DibSensorConfigAreaOffset},
    {"SENSOR_CONFIG_AREA_SIZE", &Parser::getPiaArea12DibSensorConfigAreaSize},
    {"ATTN_MGR_TABLES_OFFSET", &Parser::getPiaArea12DibAttnMgrTableOffset},
    {"ATTN_MGR_TABLES_SIZE", &Parser::getPiaArea12DibAttnMgrTableSize},
    {"FEATURE_CFG_AREA_OFFSET", &Parser::getPiaArea12DibFeatureCfgAreaOffset},
    {"FEATURE_CFG_AREA_SIZE", &Parser::getPiaArea12DibFeatureCfgAreaSize},
    {"BMC_MSG_AREA_OFFSET", &Parser::getPiaArea12DibBMCMsgAreaOffset},
    {"BMC_MSG_AREA_SIZE", &Parser::getPiaArea12DibBMCMsgAreaSize},
    {"BIOS_MSG_AREA_OFFSET", &Parser::getPiaArea12DibBIOSMsgAreaOffset},
    {"BIOS_MSG_AREA_SIZE", &Parser::getPiaArea12DibBIOSMsgAreaSize},
};

const Leaf kQvb3Leaves[] = {
    {"COOKIE", &Parser::getQvbAreaDibCookie},
    {"VERSION", &Parser::getQvbAreaDibVersion},
    {"STRUCT_SIZE", &Parser::getQvbAreaDibStructSize},
    {"RESERVED_1", &Parser::getQvbAreaDibReserved_1},
    {"ACRONYM", &Parser::getQvbAreaDibAcronym},
    {"QVB3_START", &Parser::getQvbAreaDibQvb3Start},
    {"QVB3_END", &Parser::getQvbAreaDibQvb3End},
    {"CONTENT_VERSION", &Parser::getQvbAreaDibContentVersion},
    {"PRIMARY_ADDR", &Parser::getQvbAreaDibPrimaryAddr},
    {"MAJOR_VERSION", &Parser::getQvbAreaDibMajorVersion},
    {"MINOR_VERSION", &Parser::getQvbAreaDibMinorVersion},
    {"DATE", &Parser::getQvbAreaDibDate},
    {"TIME", &Parser::getQvbAreaDibTime},
    {"PLATFORM_NAME", &Parser::getQvbAreaDibPlatformName},
    {"CHECKSUM", &Parser::getQvbAreaDibCheckSum},
};

// A run of leaves of one container.
struct Section {
  // The defaults make a `{}` Section empty: add's loop stops at count 0 and never reads leaves.
  const Leaf* leaves = nullptr;
  size_t count = 0;
};
// N is deduced from the array type, so a section's count always matches its table.
template <size_t N>
constexpr Section Of(const Leaf (&leaves)[N]) {
  return {leaves, N};
}

// PIA_DIB's tail after its head, by the VERSION text; any other text adds nothing.
struct PiaTail {
  // Compared as text with the model's VERSION string; "2", for instance, adds BIOS_ID_STRING and
  // then the sixteen values.
  const char* version;
  // A tail of one run leaves the second slot as an empty Section.
  Section sections[2];
};
// Every entry whose version matches adds its sections, so each version text must appear only once.
const PiaTail kPiaTails[] = {
    {"3", {Of(kPiaVariant3Leaves), {}}},
    {"2", {Of(kPiaBiosIdLeaves), Of(kPiaValueLeaves)}},
    {"1", {Of(kPiaValueLeaves), {}}},
};

// The containers in the order they are published.
struct Container {
  DibContainer dib;
  const char* name;
  Section leaves;
  // True only for PIA_DIB, the one container whose leaves depend on the model's VERSION text.
  bool piaTail;
};
// This order is the publication order for AddDibContainers and the search order for Find and
// DibContainerNamed.
const Container kContainers[] = {
    {kBootDib, "BOOT_DIB", Of(kBootLeaves), false},
    {kPiaDib, "PIA_DIB", Of(kPiaHeadLeaves), true},
    {kOpCodeDib, "OPCODE_DIB", Of(kOpCodeLeaves), false},
    {kQvb3Dib, "QVB3_DIB", Of(kQvb3Leaves), false},
};

// Matches the exact value, so a combined set such as kAllDibs, or 0, finds nothing and gives
// nullptr.
const Container* Find(DibContainer dib) {
  for (const Container& c : kContainers) {
    if (c.dib == dib) return &c;
  }
  return nullptr;
}

}  // namespace

const char* DibContainerName(DibContainer dib) {
  const Container* c = Find(dib);
  // An unknown value gives an empty name.
  return c ? c->name : "";
}

unsigned DibContainerNamed(const std::string& name) {
  for (const Container& c : kContainers) {
    // The comparison is exact and case-sensitive; the result is the container's bit, and 0 is no
    // container's bit.
    if (name == c.name) return c.dib;
  }
  return 0;
}

std::string AddDibContainer(AnswerTree& tree, const std::string& parent, const Parser& model,
                            DibContainer dib, DibDetail detail) {
  const Container* c = Find(dib);
  // Anything but a single known container leaves the tree untouched and returns an empty path.
  if (!c) return "";
  const std::string node = tree.AddNode(parent, c->name);
  // The limit counts across the head and the tail together. For PIA_DIB with kFirstThree, this
  // gives COOKIE, VERSION and STRUCT_SIZE, and no tail leaf is added.
  const size_t limit = detail == DibDetail::kFirstThree ? 3 : SIZE_MAX;
  size_t added = 0;
  // added is captured by reference, so the count carries over from one section to the next.
  auto add = [&](Section section) {
    for (size_t i = 0; i < section.count && added < limit; ++i, ++added) {
      // Each accessor is called on the model again on every call; nothing is cached here.
      tree.AddLeaf(node, section.leaves[i].name, (model.*section.leaves[i].get)());
    }
  };
  add(c->leaves);
  if (c->piaTail) {
    // The version is read even when the limit is already reached; the tail sections then add
    // nothing.
    const std::string version = model.getPiaAreaDibVersion();
    for (const PiaTail& tail : kPiaTails) {
      // A version with no entry, such as "4" or an empty text, adds no tail at all.
      if (version != tail.version) continue;
      for (const Section& section : tail.sections) add(section);
    }
  }
  return node;
}

// Bits outside the four containers are ignored, and the returned paths are dropped.
void AddDibContainers(AnswerTree& tree, const std::string& parent, const Parser& model,
                      unsigned dibs, DibDetail detail) {
  for (const Container& c : kContainers) {
    if (dibs & c.dib) AddDibContainer(tree, parent, model, c.dib, detail);
  }
}

}  // namespace Module
