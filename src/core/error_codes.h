#pragma once
// Named error codes, one per row of the error catalog: ErrorCode::kInvalidQuery is 1001, and so
// on. The texts and exit statuses of each code are in the same row (core/error_table.h).
#include <cstdint>

namespace ErrorCode {

#define BEXMOND_ERROR(number, name, ...) inline constexpr uint16_t name = number;
#include "core/error_catalog.inc"
#undef BEXMOND_ERROR

}  // namespace ErrorCode
