/*
 * Keeps one process-wide failure reason behind a mutex: each set replaces it, clearing stores an
 * empty text, and reading returns a copy.
 */
#include "core/failure_reason.h"

#include <mutex>

namespace Common {
namespace {

std::mutex g_guard;
std::string g_reason;

}  // namespace

void SetFailureReason(std::string reason) {
  std::lock_guard<std::mutex> hold(g_guard);
  g_reason = std::move(reason);
}

void ClearFailureReason() { SetFailureReason({}); }

std::string FailureReason() {
  std::lock_guard<std::mutex> hold(g_guard);
  return g_reason;
}

}  // namespace Common
