#pragma once
// The engine's error texts as static data, read once into ErrorMgr.
#include <cstdint>
#include <span>

namespace ErrorManager {

struct ErrorText {
  int32_t code;
  const char* text;
};

std::span<const ErrorText> ErrorTable();

}  // namespace ErrorManager
