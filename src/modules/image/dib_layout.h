#pragma once
// Byte layout of the device information blocks and signed-image headers inside a firmware
// image. Every multi-byte field is little-endian; offsets are from the start of the block.
#include <cstddef>
#include <cstdint>

namespace Module::QuorlHexFileParser_NS::Layout {

// One field of a block: where it starts and how many bytes it takes.
struct Field {
  uint16_t offset;
  uint16_t width;
};

namespace Boot {
constexpr size_t kSize = 92;
constexpr Field Cookie{0, 16}, Version{16, 1}, StructSize{17, 1}, PlatformName{18, 16},
    Acronym{34, 5}, PrimaryAddr{39, 1}, SecondaryAddr{40, 1}, FlashType{41, 1},
    Reserved_1{42, 2}, BootStart{44, 4}, BootEnd{48, 4}, Reserved_2{52, 8}, MajorVersion{60, 2},
    MinorVersion{62, 2}, Date{64, 12}, Time{76, 12}, Reserved_3{88, 2}, CheckSum{90, 2};
}  // namespace Boot

namespace OpCode {
constexpr size_t kSize = 76;
constexpr Field Cookie{0, 16}, Version{16, 1}, StructSize{17, 1}, Reserved_1{18, 2},
    OpStart{20, 4}, OpEnd{24, 4}, OpRun{28, 4}, Reserved_2{32, 8}, MajorVersion{40, 2},
    MinorVersion{42, 2}, BuildNumber{44, 4}, Date{48, 12}, Time{60, 12}, Reserved_3{72, 2},
    CheckSum{74, 2};
}  // namespace OpCode

// The head shared by the three PIA variants; the tails differ per variant.
namespace Pia {
constexpr Field Cookie{0, 16}, Version{16, 1}, StructSize{17, 1}, Revision{18, 1},
    InstanceVersion{19, 1}, Date{20, 12}, CId{32, 3}, Reserved1{35, 1}, PlatformID{36, 2},
    PlatformGroup{38, 2};

struct Tail {
  size_t size;
  Field biosId;        // width 0 when the variant has none
  Field startAddress;
  Field endAddress;
  uint16_t valuesAt;   // the sixteen 16-bit offset/size values; 0 when absent
  Field noOfAreas;     // width 0 when absent
  Field checksum;
  Field headerChecksum;
};

// Indexed by variant - 1.
constexpr Tail kVariants[3] = {
    {84, {0, 0}, {40, 4}, {44, 4}, 48, {0, 0}, {80, 2}, {82, 2}},
    {100, {40, 16}, {56, 4}, {60, 4}, 64, {0, 0}, {96, 2}, {98, 2}},
    {72, {40, 16}, {56, 4}, {60, 4}, 0, {64, 2}, {68, 2}, {70, 2}},
};
constexpr size_t kMaxSize = 100;
constexpr uint16_t kVersionOffset = 16;

// Position of each of the sixteen values within the value block (index into 16-bit words).
enum Value : uint16_t {
  DeviceCfgAreaOffset, DeviceCfgAreaSize, SignalConfigAreaOffset, SignalConfigAreaSize,
  SensorConfigAreaOffset, SensorConfigAreaSize, FaultIndicationOffset, FaultIndicationSize,
  AttnMgrTableOffset, AttnMgrTableSize, FeatureCfgAreaOffset, FeatureCfgAreaSize,
  BMCMsgAreaOffset, BMCMsgAreaSize, BIOSMsgAreaOffset, BIOSMsgAreaSize,
};
}  // namespace Pia

namespace Efs {
constexpr size_t kSize = 112;
constexpr Field Cookie{0, 16}, Version{16, 1}, StructSize{17, 1}, Acronym{18, 5},
    PrimaryAddr{23, 1}, PlatformName{24, 16}, ContentVersion{40, 32}, Qvb3Start{72, 4},
    Qvb3End{76, 4}, MajorVersion{80, 2}, MinorVersion{82, 2}, Date{84, 12}, Time{96, 12},
    Reserved_1{108, 2}, CheckSum{110, 2};
}  // namespace Efs

// The header at address 0 of a signed image; which fields count depends on its version.
namespace Signed {
constexpr size_t kSize = 80;
constexpr Field Version{16, 1};
// Versions 1 and 2.
constexpr Field PrimaryAddr{50, 1}, V2OpBuild{56, 2}, BootMajor{58, 2}, BootMinor{60, 2},
    OpMajor{62, 2}, OpMinor{64, 2}, PiaRevision{66, 1}, PiaInstance{68, 1}, QvbMajor{70, 2},
    QvbMinor{72, 2};
// Version 3.
constexpr Field V3OpMajor{28, 2}, V3OpMinor{30, 2}, V3OpBuild{32, 4};
// Versions 4 (first table entry) and 5.
constexpr Field V45OpMajor{28, 1}, V45OpMinor{29, 1}, V45OpBuild{30, 2}, V5OpBuildLow{20, 2};

// Version-4 entry table.
constexpr size_t kTableSize = 4096;
constexpr size_t kEntrySize = 64;
constexpr size_t kEntryCount = kTableSize / kEntrySize;
constexpr Field EntryMajor{28, 1}, EntryMinor{29, 1}, EntryBuild{30, 2}, EntryTag{36, 4};
}  // namespace Signed

// The version header of signed images, found near the end of the image.
namespace VersionHeader {
constexpr size_t kSize = 768;
constexpr char kMagic[] = "QUORLVLN";
constexpr size_t kMagicLength = 8;
constexpr Field BkcBuild{14, 2}, BkcMinor{16, 1}, BkcMajor{17, 1}, BkcNumber{14, 4};
}  // namespace VersionHeader

// Component tags of the version-4 entry table.
constexpr uint32_t kTagBootBlock = 0x58425552;
constexpr uint32_t kTagOpCode = 0xFFFFFFFF;
constexpr uint32_t kTagSdr = 0x44524453;
constexpr uint32_t kTagWeb = 0x00575757;
constexpr uint32_t kTagOemWeb = 0x5357454F;

}  // namespace Module::QuorlHexFileParser_NS::Layout
