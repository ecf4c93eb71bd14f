#pragma once
// Reads everything a loaded model offers, so the fuzzer reaches the accessors too.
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
