// What the image model tells its readers: numbers and the DIB fields as display text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "modules/image/dib_fields.h"
#include "modules/image/quorl_hex_file_parser.h"

namespace Module::QuorlHexFileParser_NS {
namespace {

using namespace Layout;

// Formats into a fixed 128-byte buffer. vsnprintf returns the length the full text would need, so
// a result of 200 is cut to the 127 characters that fit before the terminator, and a negative
// return (an encoding error) yields an empty string. The format attribute makes the compiler check
// each call's arguments against its pattern.
__attribute__((format(printf, 1, 2))) std::string Format(const char* pattern, ...) {
  char buf[128];
  va_list args;
  va_start(args, pattern);
  const int n = std::vsnprintf(buf, sizeof buf, pattern, args);
  va_end(args);
  return std::string(buf, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1));
}

// A text field up to its first NUL, never beyond its width.
std::string Text(const uint8_t* block, Field f) {
  const char* p = reinterpret_cast<const char*>(block + f.offset);
  const void* nul = std::memchr(p, 0, f.width);
  // The length is the distance to the NUL when one lies inside the field, otherwise the full
  // width: a 16-byte field holding "ABC" and a NUL gives "ABC", while one with no NUL gives all 16
  // bytes, so an unterminated field is never read past its end.
  return std::string(p, nul ? static_cast<const char*>(nul) - p : f.width);
}

// The value is cast to int and printed in decimal, so a version byte of 5 reads "5".
std::string Decimal(const uint8_t* block, Field f) { return Format("%i", static_cast<int>(GetField(block, f))); }
// At least two uppercase hex digits, so 10 prints as 0x0A; the h modifier matches the unsigned
// short the value is cast to.
std::string Byte(const uint8_t* block, Field f) {
  return Format("0x%02hX", static_cast<unsigned short>(GetField(block, f)));
}
// The two bytes are read one at a time rather than as one number, so they print in memory order:
// bytes 0x12 then 0x34 give "0x12 0x34".
std::string BytePair(const uint8_t* block, Field f) {
  return Format("0x%02hX 0x%02hX", static_cast<unsigned short>(block[f.offset]),
                static_cast<unsigned short>(block[f.offset + 1]));
}
// Eight zero-padded hex digits: 0x1F000 prints as 0x0001F000.
std::string Address(const uint8_t* block, Field f) {
  return Format("0x%08lX", static_cast<unsigned long>(GetField(block, f)));
}
// The field is read as two 4-byte words, one at its offset and one four bytes on, and they are
// printed in that order.
std::string WordPair(const uint8_t* block, Field f) {
  const Field lo{f.offset, 4}, hi{static_cast<uint16_t>(f.offset + 4), 4};
  return Format("0x%08hX 0x%08hX", static_cast<unsigned short>(GetField(block, lo)),
                static_cast<unsigned short>(GetField(block, hi)));
}
// Four zero-padded hex digits: 0x12 prints as 0x0012.
std::string Version16(const uint8_t* block, Field f) {
  return Format("0x%04hX", static_cast<unsigned short>(GetField(block, f)));
}
std::string Sum16(const uint8_t* block, Field f) { return Format("0x%04X", GetField(block, f)); }
// Gives the PIA values and the area count their text; a missing variant passes 0 and so reads
// "0x0000".
std::string convertToStr(uint16_t value) { return Format("0x%04X", static_cast<unsigned>(value)); }

}  // namespace

// Numbers.
uint32_t QuorlHexFileParser::getBootStartAddr() const { return GetField(m_bootDib, Boot::BootStart); }
// These read the DIB copies that findKeys filled. A block that was never found is read from its
// buffer as it stands, so a number belongs to the block only when that block's present flag is
// set.
uint32_t QuorlHexFileParser::getBootEndAddr() const { return GetField(m_bootDib, Boot::BootEnd); }
// One-byte fields are read by indexing at their offset directly, without going through GetField.
uint8_t QuorlHexFileParser::getBootVersion() const { return m_bootDib[Boot::Version.offset]; }
uint16_t QuorlHexFileParser::getBootMajor() const { return GetField(m_bootDib, Boot::MajorVersion); }
uint16_t QuorlHexFileParser::getBootMinor() const { return GetField(m_bootDib, Boot::MinorVersion); }
// For signed images of versions 1 and 2 this is the header's primary address; for versions 3 to 5
// findKeys writes a fixed 0x20 here.
uint8_t QuorlHexFileParser::getBootCodePrimaryAddr() const { return m_bootDib[Boot::PrimaryAddr.offset]; }
uint8_t QuorlHexFileParser::getBootCodeSecondaryAddr() const { return m_bootDib[Boot::SecondaryAddr.offset]; }
// Returns a pointer into the boot DIB, not a terminated string: the name may fill its whole width
// with no NUL, which the Text-based getters below handle by bounding it.
const uint8_t* QuorlHexFileParser::getBootPlatFormName() const { return m_bootDib + Boot::PlatformName.offset; }
const uint8_t* QuorlHexFileParser::getBootDevName() const { return m_bootDib + Boot::Acronym.offset; }
// Reserved0 and Reserved1 are the first and second bytes of the Reserved_3 field.
uint8_t QuorlHexFileParser::getReserved0() const { return m_bootDib[Boot::Reserved_3.offset]; }
uint8_t QuorlHexFileParser::getReserved1() const { return m_bootDib[Boot::Reserved_3.offset + 1]; }

uint32_t QuorlHexFileParser::getOpCodeStartAddr() const { return GetField(m_opCodeDib, OpCode::OpStart); }
uint32_t QuorlHexFileParser::getOpCodeEndAddr() const { return GetField(m_opCodeDib, OpCode::OpEnd); }
uint8_t QuorlHexFileParser::getOpCodeVersion() const { return m_opCodeDib[OpCode::Version.offset]; }
uint16_t QuorlHexFileParser::getOpCodeMajor() const { return GetField(m_opCodeDib, OpCode::MajorVersion); }
uint16_t QuorlHexFileParser::getOpCodeMinor() const { return GetField(m_opCodeDib, OpCode::MinorVersion); }
// For signed images of versions 2 to 5 this is the build number findKeys copied from the header; a
// version 5 build is joined from two header fields.
uint32_t QuorlHexFileParser::getOpCodeBuildNumber() const { return GetField(m_opCodeDib, OpCode::BuildNumber); }

// m_piaVersion picks which of the three variant buffers holds the taken PIA. Any value outside 1
// to 3, including the -1 that findKeys sets when a version byte is bad, gives null, which the
// getters below turn into 0xFF, 0 or empty text.
const uint8_t* QuorlHexFileParser::pia() const {
  return m_piaVersion >= 1 && m_piaVersion <= 3 ? m_piaDib[m_piaVersion - 1] : nullptr;
}
// 0xFF stands for no PIA, so a real revision of 0xFF cannot be told apart from a missing PIA.
uint8_t QuorlHexFileParser::getPiaRevision() const { return pia() ? pia()[Pia::Revision.offset] : 0xFF; }
uint8_t QuorlHexFileParser::getPiaInstance() const {
  return pia() ? pia()[Pia::InstanceVersion.offset] : 0xFF;
}
uint16_t QuorlHexFileParser::getPiaPlatformId() const { return pia() ? GetField(pia(), Pia::PlatformID) : 0; }
uint16_t QuorlHexFileParser::getPiaPlatformGroup() const {
  return pia() ? GetField(pia(), Pia::PlatformGroup) : 0;
}

// The QVB numbers live in the EFS DIB; for signed images of versions 1 and 2, findKeys fills them
// from the header.
uint16_t QuorlHexFileParser::getqvbMajor() const { return GetField(m_efsDib, Efs::MajorVersion); }
uint16_t QuorlHexFileParser::getqvbMinor() const { return GetField(m_efsDib, Efs::MinorVersion); }
uint16_t QuorlHexFileParser::getEfsVersion() const { return m_efsDib[Efs::Version.offset]; }
uint32_t QuorlHexFileParser::getEfsStartAddr() const { return GetField(m_efsDib, Efs::Qvb3Start); }
uint32_t QuorlHexFileParser::getEfsEndAddr() const { return GetField(m_efsDib, Efs::Qvb3End); }

// Read from the version header that searchVersionHeader copies from near the end of a version 4 or
// 5 signed image.
uint32_t QuorlHexFileParser::getVLNImageBKCVersionNumber() const {
  return GetField(m_versionHeader, VersionHeader::BkcNumber);
}

// Boot DIB text.
std::string QuorlHexFileParser::getBootAreaDibCookie() const { return Text(m_bootDib, Boot::Cookie); }
// Decimal text of the one-byte version field: 5 reads "5".
std::string QuorlHexFileParser::getBootAreaDibVersion() const { return Decimal(m_bootDib, Boot::Version); }
std::string QuorlHexFileParser::getBootAreaDibStructSize() const { return Decimal(m_bootDib, Boot::StructSize); }
std::string QuorlHexFileParser::getBootAreaDibPlatformName() const { return Text(m_bootDib, Boot::PlatformName); }
std::string QuorlHexFileParser::getBootAreaDibAcronym() const { return Text(m_bootDib, Boot::Acronym); }
// Lowercase hex, unlike the uppercase Byte format used for the QVB primary address: 0x2A prints as
// 0x2a here.
std::string QuorlHexFileParser::getBootAreaDibPrimaryAddr() const {
  return Format("0x%02hx", static_cast<unsigned short>(getBootCodePrimaryAddr()));
}
std::string QuorlHexFileParser::getBootAreaDibSecondaryAddr() const {
  return Format("0x%02hx", static_cast<unsigned short>(getBootCodeSecondaryAddr()));
}
std::string QuorlHexFileParser::getBootAreaDibFlashType() const { return Byte(m_bootDib, Boot::FlashType); }
// Reserved bytes print in memory order, while Reserved_2 below prints as two 4-byte words.
std::string QuorlHexFileParser::getBootAreaDibReserved_1() const { return BytePair(m_bootDib, Boot::Reserved_1); }
std::string QuorlHexFileParser::getBootAreaDibBootStart() const { return Address(m_bootDib, Boot::BootStart); }
std::string QuorlHexFileParser::getBootAreaDibBootEnd() const { return Address(m_bootDib, Boot::BootEnd); }
std::string QuorlHexFileParser::getBootAreaDibReserved_2() const { return WordPair(m_bootDib, Boot::Reserved_2); }
std::string QuorlHexFileParser::getBootAreaDibMajorVersion() const { return Version16(m_bootDib, Boot::MajorVersion); }
std::string QuorlHexFileParser::getBootAreaDibMinorVersion() const { return Version16(m_bootDib, Boot::MinorVersion); }
std::string QuorlHexFileParser::getBootAreaDibDate() const { return Text(m_bootDib, Boot::Date); }
std::string QuorlHexFileParser::getBootAreaDibTime() const { return Text(m_bootDib, Boot::Time); }
std::string QuorlHexFileParser::getBootAreaDibReserved_3() const { return BytePair(m_bootDib, Boot::Reserved_3); }
// Prints the checksum field as stored in the block; no checksum is computed here.
std::string QuorlHexFileParser::getBootAreaDibCheckSum() const { return Sum16(m_bootDib, Boot::CheckSum); }

// OpCode DIB text.
std::string QuorlHexFileParser::getOpcodeAreaDibCookie() const { return Text(m_opCodeDib, OpCode::Cookie); }
// The OpCode getters mirror the boot ones field for field, and add the OpRun address.
std::string QuorlHexFileParser::getOpcodeAreaDibVersion() const { return Decimal(m_opCodeDib, OpCode::Version); }
std::string QuorlHexFileParser::getOpcodeAreaDibStructSize() const { return Decimal(m_opCodeDib, OpCode::StructSize); }
std::string QuorlHexFileParser::getOpcodeAreaDibReserved_1() const { return BytePair(m_opCodeDib, OpCode::Reserved_1); }
std::string QuorlHexFileParser::getOpcodeAreaDibOpStart() const { return Address(m_opCodeDib, OpCode::OpStart); }
std::string QuorlHexFileParser::getOpcodeAreaDibOpEnd() const { return Address(m_opCodeDib, OpCode::OpEnd); }
std::string QuorlHexFileParser::getOpcodeAreaDibOpRun() const { return Address(m_opCodeDib, OpCode::OpRun); }
std::string QuorlHexFileParser::getOpcodeAreaDibReserved_2() const { return WordPair(m_opCodeDib, OpCode::Reserved_2); }
std::string QuorlHexFileParser::getOpcodeAreaDibMajorVersion() const {
  return Version16(m_opCodeDib, OpCode::MajorVersion);
}
std::string QuorlHexFileParser::getOpcodeAreaDibMinorVersion() const {
  return Version16(m_opCodeDib, OpCode::MinorVersion);
}
std::string QuorlHexFileParser::getOpcodeAreaDibDate() const { return Text(m_opCodeDib, OpCode::Date); }
std::string QuorlHexFileParser::getOpcodeAreaDibTime() const { return Text(m_opCodeDib, OpCode::Time); }
std::string QuorlHexFileParser::getOpcodeAreaDibReserved_3() const { return BytePair(m_opCodeDib, OpCode::Reserved_3); }
std::string QuorlHexFileParser::getOpcodeAreaDibCheckSum() const { return Sum16(m_opCodeDib, OpCode::CheckSum); }

// PIA DIB text: empty when no variant was taken.
std::string QuorlHexFileParser::getPiaAreaDibCookie() const { return pia() ? Text(pia(), Pia::Cookie) : ""; }
// Each PIA getter tests pia() first, so with no variant taken every one of them gives empty text.
std::string QuorlHexFileParser::getPiaAreaDibVersion() const { return pia() ? Decimal(pia(), Pia::Version) : ""; }
std::string QuorlHexFileParser::getPiaAreaDibStructSize() const { return pia() ? Decimal(pia(), Pia::StructSize) : ""; }
std::string QuorlHexFileParser::getPiaAreaDibRevision() const { return pia() ? Decimal(pia(), Pia::Revision) : ""; }
std::string QuorlHexFileParser::getPiaAreaDibInstanceVersion() const {
  return pia() ? Decimal(pia(), Pia::InstanceVersion) : "";
}
std::string QuorlHexFileParser::getPiaAreaDibDate() const { return pia() ? Text(pia(), Pia::Date) : ""; }
// Three bytes printed one by one in memory order: bytes 1, 2 and 3 give "0x01 0x02 0x03".
std::string QuorlHexFileParser::getPiaAreaDibCId() const {
  if (!pia()) return "";
  const uint8_t* c = pia() + Pia::CId.offset;
  return Format("0x%02hX 0x%02hX 0x%02hX", static_cast<unsigned short>(c[0]),
                static_cast<unsigned short>(c[1]), static_cast<unsigned short>(c[2]));
}
std::string QuorlHexFileParser::getPiaAreaDibReserved1() const { return pia() ? Byte(pia(), Pia::Reserved1) : ""; }
std::string QuorlHexFileParser::getPiaAreaDibPlatformID() const { return pia() ? Version16(pia(), Pia::PlatformID) : ""; }
std::string QuorlHexFileParser::getPiaAreaDibPlatformGroup() const {
  return pia() ? Version16(pia(), Pia::PlatformGroup) : "";
}
// The checksum sits at a different place in each variant, so its field comes from the variant
// table; a non-null pia() keeps the index m_piaVersion - 1 within 0 to 2.
std::string QuorlHexFileParser::getPiaAreaDibChecksum() const {
  return pia() ? Sum16(pia(), Pia::kVariants[m_piaVersion - 1].checksum) : "";
}
std::string QuorlHexFileParser::getPiaAreaDibHeaderChecksum() const {
  return pia() ? Sum16(pia(), Pia::kVariants[m_piaVersion - 1].headerChecksum) : "";
}
// This is the same field findKeys read into m_piaStart when it took the PIA.
std::string QuorlHexFileParser::getPiaAreaDibStartAddress() const {
  return pia() ? Address(pia(), Pia::kVariants[m_piaVersion - 1].startAddress) : "";
}
std::string QuorlHexFileParser::getPiaAreaDibEndAddress() const {
  return pia() ? Address(pia(), Pia::kVariants[m_piaVersion - 1].endAddress) : "";
}
// Only variants 2 and 3 carry a BIOS ID; both lie in 1 to 3, so pia() is non-null for them.
std::string QuorlHexFileParser::getPiaArea23DibBiosId() const {
  return m_piaVersion == 2 || m_piaVersion == 3 ? Text(pia(), Pia::kVariants[m_piaVersion - 1].biosId) : "";
}
// Only variant 3 has an area count; any other variant, or no PIA, reads "0x0000".
std::string QuorlHexFileParser::getPiaArea3DibNoOfArea() const {
  return convertToStr(m_piaVersion == 3 ? GetField(pia(), Pia::kVariants[2].noOfAreas) : 0);
}
std::string QuorlHexFileParser::getPiaArea3DibPad2() const { return getPiaArea3DibNoOfArea(); }

// Variants 1 and 2 hold an array of 16-bit values that starts at their valuesAt offset, and the
// Value enumerator indexes it at two bytes a slot: if valuesAt were 40, slot 3 would be read from
// bytes 46 and 47. Variant 3, or no PIA, reads "0x0000". An m_piaVersion of 1 or 2 keeps pia()
// non-null.
std::string QuorlHexFileParser::piaValue(Pia::Value v) const {
  if (m_piaVersion != 1 && m_piaVersion != 2) return convertToStr(0);
  const Field f{static_cast<uint16_t>(Pia::kVariants[m_piaVersion - 1].valuesAt + 2 * v), 2};
  return convertToStr(GetField(pia(), f));
}
// Each getter below names one slot of that array; offsets and sizes alike come back as four hex
// digits.
std::string QuorlHexFileParser::getPiaArea12DibDeviceCfgAreaOffset() const { return piaValue(Pia::DeviceCfgAreaOffset); }
std::string QuorlHexFileParser::getPiaArea12DibDeviceCfgAreaSize() const { return piaValue(Pia::DeviceCfgAreaSize); }
std::string QuorlHexFileParser::getPiaArea12DibSignalConfigAreaOffset() const {
  return piaValue(Pia::SignalConfigAreaOffset);
}
std::string QuorlHexFileParser::getPiaArea12DibSignalConfigAreaSize() const { return piaValue(Pia::SignalConfigAreaSize); }
std::string QuorlHexFileParser::getPiaArea12DibSensorConfigAreaOffset() const {
  return piaValue(Pia::SensorConfigAreaOffset);
}
std::string QuorlHexFileParser::getPiaArea12DibSensorConfigAreaSize() const { return piaValue(Pia::SensorConfigAreaSize); }
std::string QuorlHexFileParser::getPiaArea12DibFaultIndicationOffset() const {
  return piaValue(Pia::FaultIndicationOffset);
}
std::string QuorlHexFileParser::getPiaArea12DibFaultIndicationSize() const { return piaValue(Pia::FaultIndicationSize); }
std::string QuorlHexFileParser::getPiaArea12DibAttnMgrTableOffset() const { return piaValue(Pia::AttnMgrTableOffset); }
std::string QuorlHexFileParser::getPiaArea12DibAttnMgrTableSize() const { return piaValue(Pia::AttnMgrTableSize); }
std::string QuorlHexFileParser::getPiaArea12DibFeatureCfgAreaOffset() const {
  return piaValue(Pia::FeatureCfgAreaOffset);
}
std::string QuorlHexFileParser::getPiaArea12DibFeatureCfgAreaSize() const { return piaValue(Pia::FeatureCfgAreaSize); }
std::string QuorlHexFileParser::getPiaArea12DibBMCMsgAreaOffset() const { return piaValue(Pia::BMCMsgAreaOffset); }
std::string QuorlHexFileParser::getPiaArea12DibBMCMsgAreaSize() const { return piaValue(Pia::BMCMsgAreaSize); }
std::string QuorlHexFileParser::getPiaArea12DibBIOSMsgAreaOffset() const { return piaValue(Pia::BIOSMsgAreaOffset); }
std::string QuorlHexFileParser::getPiaArea12DibBIOSMsgAreaSize() const { return piaValue(Pia::BIOSMsgAreaSize); }

// QVB/EFS DIB text.
std::string QuorlHexFileParser::getQvbAreaDibCookie() const { return Text(m_efsDib, Efs::Cookie); }
// The QVB text getters read the EFS DIB buffer.
std::string QuorlHexFileParser::getQvbAreaDibVersion() const { return Decimal(m_efsDib, Efs::Version); }
std::string QuorlHexFileParser::getQvbAreaDibStructSize() const { return Decimal(m_efsDib, Efs::StructSize); }
std::string QuorlHexFileParser::getQvbAreaDibReserved_1() const { return BytePair(m_efsDib, Efs::Reserved_1); }
std::string QuorlHexFileParser::getQvbAreaDibAcronym() const { return Text(m_efsDib, Efs::Acronym); }
std::string QuorlHexFileParser::getQvbAreaDibQvb3Start() const { return Address(m_efsDib, Efs::Qvb3Start); }
std::string QuorlHexFileParser::getQvbAreaDibQvb3End() const { return Address(m_efsDib, Efs::Qvb3End); }
// The content version is text, bounded by its width like the dates and names.
std::string QuorlHexFileParser::getQvbAreaDibContentVersion() const { return Text(m_efsDib, Efs::ContentVersion); }
std::string QuorlHexFileParser::getQvbAreaDibPrimaryAddr() const { return Byte(m_efsDib, Efs::PrimaryAddr); }
std::string QuorlHexFileParser::getQvbAreaDibMajorVersion() const { return Version16(m_efsDib, Efs::MajorVersion); }
std::string QuorlHexFileParser::getQvbAreaDibMinorVersion() const { return Version16(m_efsDib, Efs::MinorVersion); }
std::string QuorlHexFileParser::getQvbAreaDibDate() const { return Text(m_efsDib, Efs::Date); }
std::string QuorlHexFileParser::getQvbAreaDibTime() const { return Text(m_efsDib, Efs::Time); }
std::string QuorlHexFileParser::getQvbAreaDibPlatformName() const { return Text(m_efsDib, Efs::PlatformName); }
std::string QuorlHexFileParser::getQvbAreaDibCheckSum() const { return Sum16(m_efsDib, Efs::CheckSum); }

// Signed images.
std::string QuorlHexFileParser::getSignedImageInfoV4Version(uint32_t tag) const {
  // The entry table is allocated only for version 4 signed images, so every other image gives
  // empty text.
  if (!m_signedTable) return "";
  static constexpr char kEntryCookie[] = "*SignedImage*";  // compared with its NUL
  // Walks at most kEntryCount fixed-size entries. The first entry without the cookie ends the
  // table, which is how the zero-filled rest of a short image stops the lookup.
  for (size_t i = 0; i < Signed::kEntryCount; ++i) {
    const uint8_t* e = m_signedTable.get() + i * Signed::kEntrySize;
    if (std::memcmp(e, kEntryCookie, sizeof kEntryCookie) != 0) return "";
    // The first entry with the tag wins. Major and minor print as hex and the build as decimal:
    // major 1, minor 0x12 and build 37 give "01.12.0037".
    if (GetField(e, Signed::EntryTag) == tag) {
      return Format("%02x.%02x.%04d", GetField(e, Signed::EntryMajor), GetField(e, Signed::EntryMinor),
                    static_cast<int>(GetField(e, Signed::EntryBuild)));
    }
  }
  // Every entry carried the cookie, but none had the tag.
  return "";
}

std::string QuorlHexFileParser::getVLNImageBKCVersion() const {
  // All three parts print as hex, the build included, unlike the signed entries: major 1, minor 2
  // and build 0x1A give "01.02.001a".
  return Format("%02x.%02x.%04x", GetField(m_versionHeader, VersionHeader::BkcMajor),
                GetField(m_versionHeader, VersionHeader::BkcMinor),
                GetField(m_versionHeader, VersionHeader::BkcBuild));
}

}  // namespace Module::QuorlHexFileParser_NS
