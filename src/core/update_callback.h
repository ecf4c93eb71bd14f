#pragma once
// Where an update shows its messages and progress. The front end supplies one with the request;
// the update runs without one too, and then shows nothing.
#include <cstdint>
#include <string>

class UpdateCallBackBase {
 public:
  static constexpr int kMessage = 1;   // text: shown as it is
  static constexpr int kProgress = 3;  // current out of total

  virtual ~UpdateCallBackBase() = default;
  virtual void notify(int kind, const std::string& text, uint64_t current, uint64_t total) = 0;
};
