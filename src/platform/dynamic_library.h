#pragma once
// Run-time loading of shared libraries, and where the program's own file lies (the folder it
// loads its driver library from).
#include <optional>
#include <string>

namespace Platform {

class DynamicLibrary {
 public:
  // Handle, or nullptr with error set to the loader's reason.
  static void* Load(const std::string& path, std::string& error);
  // Address of an exported symbol, or nullptr.
  static void* Symbol(void* handle, const char* name);
  static void Free(void* handle);
};

// Full path of the running program (/proc/self/exe); empty when it cannot be had.
std::optional<std::string> ProgramPath();
// Value of an environment variable; empty when it is not set.
std::optional<std::string> GetEnv(const char* name);

}  // namespace Platform
