#pragma once
// The board's identity as the running Linux kernel shows it (/sys/class/dmi/id). A machine
// without DMI tables shows none: every field reads empty.
#include <string>

namespace Platform {

struct BoardIdentity {
  std::string boardName;    // board_name
  std::string productName;  // product_name
};

// Reads the identity under root ("/sys/class/dmi/id" unless a test gives another folder).
BoardIdentity ReadBoardIdentity(const std::string& root = "/sys/class/dmi/id");

}  // namespace Platform
