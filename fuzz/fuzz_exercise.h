#pragma once
// Reads everything a loaded model offers, so the fuzzer reaches the accessors too.
#include <cstring>

#include "modules/image/quorl_hex_file_parser.h"

inline size_t ExerciseModel(const Module::QuorlHexFileParser_NS::QuorlHexFileParser& p) {
  size_t n = p.getBootAreaDibCookie().size() + p.getBootAreaDibPlatformName().size() +
             p.getBootAreaDibReserved_2().size() + p.getOpcodeAreaDibDate().size() +
             p.getPiaAreaDibCId().size() + p.getPiaArea23DibBiosId().size() +
             p.getPiaArea3DibNoOfArea().size() + p.getPiaArea12DibBIOSMsgAreaSize().size() +
             p.getPiaAreaDibStartAddress().size() + p.getQvbAreaDibContentVersion().size() +
             p.getSignedImageInfoV4Version(0xFFFFFFFF).size() + p.getVLNImageBKCVersion().size();
  p.forEachHexRecord([&n](const Module::QuorlHexFileParser_NS::QUORLHEXREC& r) {
    n += r.count + r.data[r.count ? r.count - 1 : 0];
    return true;
  });
  return n;
}

// The same bytes read from a file and from memory must give the same model, memory image
// included unless the other holds none (a flash read back in pieces); a difference stops the run
// as a crash would.
inline void RequireSameModel(const Module::QuorlHexFileParser_NS::QuorlHexFileParser& file,
                             const Module::QuorlHexFileParser_NS::QuorlHexFileParser& bytes,
                             bool image = true) {
  const bool same = file.isHexFileLoaded() == bytes.isHexFileLoaded() &&
                    file.isFileReadError() == bytes.isFileReadError() &&
                    file.getLoadDiagnostic() == bytes.getLoadDiagnostic() &&
                    file.getUsedLength() == bytes.getUsedLength() &&
                    file.getRawHexDataVectorSize() == bytes.getRawHexDataVectorSize() &&
                    (!image || !file.isHexFileLoaded() ||
                     std::memcmp(file.getRawHexDataVector(), bytes.getRawHexDataVector(),
                                 file.getRawHexDataVectorSize()) == 0) &&
                    file.getBootAreaDibCookie() == bytes.getBootAreaDibCookie() &&
                    file.getOpCodeBuildNumber() == bytes.getOpCodeBuildNumber() &&
                    file.getPiaVersion() == bytes.getPiaVersion() &&
                    file.isSignedAreaPresent() == bytes.isSignedAreaPresent() &&
                    file.getPiaAreaDibPlatformID() == bytes.getPiaAreaDibPlatformID() &&
                    file.getQvbAreaDibMajorVersion() == bytes.getQvbAreaDibMajorVersion() &&
                    file.getVLNImageBKCVersion() == bytes.getVLNImageBKCVersion() &&
                    file.getSignedImageInfoV4Version(0xFFFFFFFF) == bytes.getSignedImageInfoV4Version(0xFFFFFFFF);
  if (!same) __builtin_trap();
}
