#pragma once
// The shell's one adapter to the query core: query texts and write maps go in, answer maps and
// 32-bit result codes come out. Engine failures (thrown ResultStatus) become codes here.
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "core/system.h"
#include "core/x_maps.h"
#include "modules/host_seams.h"

using WriteMap = std::map<std::string, std::string>;

class InterfaceLayer {
 public:
  // An update front end: runs the write map of its path on the layer's engine and returns 0 or
  // an error code.
  using UpdateFrontEnd = int32_t (*)(SDK::System& system, const WriteMap& writeMap);
  struct UpdateRoute {
    const char* path;    // compared exactly with the path written in the catalog slot
    UpdateFrontEnd run;  // nullptr: no front end linked in, the path ends with the all-ones code
  };

  // The utility's update routes.
  static std::span<const UpdateRoute> DefaultUpdateRoutes();

  // The layer over an engine whose updates run the BMC update procedure over seams.
  explicit InterfaceLayer(const Module::HostSeams& seams);
  // ... whose updates run runner (none: an update fails with 1126, for layers that only read).
  InterfaceLayer();
  explicit InterfaceLayer(std::span<const UpdateRoute> updateRoutes, SDK::System::UpdateRunner runner = {});

  // Reads query (nullptr fails) into answer. Returns 0 or the code of the engine's failure.
  int32_t Get(const char* query, XAnswerMap& answer);
  // Without a path the map's keys are node paths (a set map); a path containing "UPDATE", or one
  // the update routes name, goes to the update dispatcher; any other path is written as a
  // one-entry query map.
  int32_t Set(const WriteMap& writeMap, const char* path = nullptr);
  // Reads path with writeMap as its parameters (raw and file requests of other front ends).
  int32_t GetMap(const char* path, const WriteMap& writeMap, XAnswerMap& answer);

  SDK::System& System() { return m_system; }

 private:
  const UpdateRoute* FindRoute(const std::string& path) const;
  int32_t DispatchUpdate(const std::string& path, const WriteMap& writeMap);

  SDK::System m_system;
  std::span<const UpdateRoute> m_updateRoutes;
};
