#pragma once
// The code a call fails with: the first code of the ResultStatus it throws, 0 when it returns.
#include <cstdint>
#include <functional>

#include "core/result_status.h"

inline uint16_t CodeOf(const std::function<void()>& f, ResultStatus* thrown = nullptr) {
  try {
    f();
  } catch (const ResultStatus& s) {
    if (thrown) *thrown = s;
    return s.getval();
  }
  return 0;
}
