/*
 * Thin wrappers over the dynamic loader, the program's own path and the environment, each turning
 * failure into nullptr or an empty optional.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace Platform {

void* DynamicLibrary::Load(const std::string& path, std::string& error) {
  // RTLD_NOW resolves every symbol at load, so a missing one fails here, not at its first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    error = why ? why : "unknown loader error";
  }
  return handle;
}

void* DynamicLibrary::Symbol(void* handle, const char* name) {
  return handle ? ::dlsym(handle, name) : nullptr;
}

void DynamicLibrary::Free(void* handle) {
  if (handle) ::dlclose(handle);
}

std::optional<std::string> ProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  // readlink neither ends the text with a null byte nor reports truncation, so a result filling
  // the whole buffer counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer)) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace Platform
