#pragma once
// One paired enter and leave of a controller mode (firmware transfer mode of any kind, the
// next-generation update mode): once the mode was entered, every way out leaves it. A phase that
// fails calls Fail with its code; an exception passing through leaves the same way; a phase that
// ends normally calls Leave, which reports a failed leave with the pair's code. A failed leave
// is followed by the pair's repair (a configuration restore) and, where the pair asks for it,
// one more leave.
#include <cstdint>
#include <functional>

namespace Module::Update {

struct ModePair {
  // Leaves the mode: true when the controller is out of it. The only way out of the mode.
  std::function<bool()> leave;
  // After a failed leave (may be empty).
  std::function<void()> repair;
  // After the repair, the mode is left once more.
  bool leaveAgain = false;
  // The code a normal Leave throws when the mode could not be left.
  std::function<uint16_t()> failedCode;
};

class ModeGuard {
 public:
  explicit ModeGuard(ModePair pair);
  ~ModeGuard();
  ModeGuard(const ModeGuard&) = delete;
  ModeGuard& operator=(const ModeGuard&) = delete;

  // The mode was entered: from now on every way out leaves it.
  void Entered() { m_entered = true; }
  bool entered() const { return m_entered; }
  // Leaves (repairing a failed leave); true when left. Never throws.
  bool LeaveQuietly();
  // Leaves; a failed leave throws the pair's code after the repair.
  void Leave();
  // Leaves quietly and throws code.
  [[noreturn]] void Fail(uint16_t code);

 private:
  ModePair m_pair;
  bool m_entered = false;
};

}  // namespace Module::Update
