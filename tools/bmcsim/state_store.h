#pragma once
// Keeps each controller's flash and mode in a state folder so a later run continues where the
// last one ended: "<addr>.flash" holds the flash bytes, "<addr>.state" the mode line.
#include <string>

#include "sim_controller.h"

namespace BmcSim {

class StateStore {
 public:
  explicit StateStore(std::string dir) : m_dir(std::move(dir)) {}
  bool enabled() const { return !m_dir.empty(); }
  // Replaces the controller's flash and mode with the saved ones when there are any.
  // Returns false (with a reason) when saved files exist but cannot be read.
  bool restore(Controller& c, std::string& error) const;
  // Writes what changed since the last save (the whole flash the first time).
  bool save(Controller& c, std::string& error);

 private:
  std::string path(const Controller& c, const char* ext) const;
  std::string m_dir;
};

}  // namespace BmcSim
