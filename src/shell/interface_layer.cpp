#include "shell/interface_layer.h"

#include <utility>

#include "core/result_status.h"
#include "modules/module_table.h"
#include "shell/bmc_update_front_end.h"
#include "shell/debug_log.h"
#include "shell/error_report.h"

namespace {

// Update front ends by the path their catalog slot names. The HSC and LCP actions name paths of
// their own; the BMC update front end serves them too, choosing the target from the map.
constexpr InterfaceLayer::UpdateRoute kUpdateRoutes[] = {
    {"/BMC/UPDATE", BEXMOND::RunBmcUpdateFrontEnd},
    {"/BMC/VERIFY", BEXMOND::RunBmcUpdateFrontEnd},
    {"/HSC/UPDATE", BEXMOND::RunBmcUpdateFrontEnd},
    {"/LCP/UPDATE", BEXMOND::RunBmcUpdateFrontEnd},
};

constexpr int32_t kUnrouted = -1;

// The shell's code for an engine failure, marked as the engine's where the number means
// something else to the shell. A status without a code still is a failure, never success.
int32_t CodeOf(const ResultStatus& status) { return CodeOfEngineFailure(status); }

}  // namespace

std::span<const InterfaceLayer::UpdateRoute> InterfaceLayer::DefaultUpdateRoutes() {
  return kUpdateRoutes;
}

InterfaceLayer::InterfaceLayer(const Module::HostSeams& seams)
    : InterfaceLayer(DefaultUpdateRoutes(), Module::BmcUpdateRunner(seams)) {}

InterfaceLayer::InterfaceLayer() : InterfaceLayer(DefaultUpdateRoutes()) {}

InterfaceLayer::InterfaceLayer(std::span<const UpdateRoute> updateRoutes, SDK::System::UpdateRunner runner)
    : m_system(std::move(runner)), m_updateRoutes(updateRoutes) {
  DebugLog("[ENTRY] InterfaceLayer::InterfaceLayer\n", 3);
}

int32_t InterfaceLayer::Get(const char* query, XAnswerMap& answer) {
  DebugLog("[ENTRY] InterfaceLayer::Get\n", 3);
  if (query == nullptr) {
    DebugLog("InterfaceLayer::Get Query STRING is NULL\n", 3);
    DebugLog("[EXIT] InterfaceLayer::Get Fail\n", 3);
    return kUnrouted;
  }
  DebugLog("InterfaceLayer::Get Query STRING is: %s\n", 3, query);
  try {
    answer.clear();
    m_system.Get(std::string(query), answer);
  } catch (const ResultStatus& status) {
    DebugLog("InterfaceLayer::Get Query execution caused an exception\n", 3);
    DebugLog("InterfaceLayer::Get failed with %u: %s\n", 2, status.getval(),
             status.Get().empty() ? "" : status.Get().front().detail.c_str());
    return CodeOf(status);
  }
  DebugLog("InterfaceLayer::Get Successful\n", 3);
  DebugLog("[EXIT] InterfaceLayer::Get\n", 3);
  return 0;
}

int32_t InterfaceLayer::Set(const WriteMap& writeMap, const char* path) {
  DebugLog("[ENTRY] InterfaceLayer::Set\n", 3);
  try {
    if (path == nullptr) {
      m_system.Set(writeMap);  // keys are node paths: a set map
      DebugLog("[EXIT] InterfaceLayer::Set successsful\n", 3);
      return 0;
    }
    DebugLog("InterfaceLayer::Set Query STRING is: %s\n", 3, path);
    const std::string p(path);
    // "/BMC/VERIFY" names no "UPDATE" but is an update front end's path all the same.
    if (p.find("UPDATE") != std::string::npos || FindRoute(p)) return DispatchUpdate(p, writeMap);
    XQueryMap queries;
    queries[p] = writeMap;
    m_system.Set(queries);
  } catch (const ResultStatus& status) {
    DebugLog("[EXIT] InterfaceLayer::Set failed\n", 3);
    return CodeOf(status);
  }
  DebugLog("[EXIT] InterfaceLayer::Set successful\n", 3);
  return 0;
}

int32_t InterfaceLayer::GetMap(const char* path, const WriteMap& writeMap, XAnswerMap& answer) {
  DebugLog("[ENTRY] InterfaceLayer::GetMap \n", 3);
  if (path == nullptr) {
    DebugLog("InterfaceLayer::GetMap Query STRING is NULL\n", 3);
    DebugLog("[EXIT] InterfaceLayer::GetMap failed\n", 3);
    return kUnrouted;
  }
  try {
    XQueryMap queries;
    queries[path] = writeMap;
    answer.clear();
    m_system.Get(queries, answer);
  } catch (const ResultStatus& status) {
    DebugLog("[EXIT] InterfaceLayer::GetMap failed\n", 3);
    return CodeOf(status);
  }
  DebugLog("[EXIT] InterfaceLayer::GetMap succesfull\n", 3);
  return 0;
}

const InterfaceLayer::UpdateRoute* InterfaceLayer::FindRoute(const std::string& path) const {
  for (const UpdateRoute& route : m_updateRoutes) {
    if (path == route.path) return &route;
  }
  return nullptr;
}

int32_t InterfaceLayer::DispatchUpdate(const std::string& path, const WriteMap& writeMap) {
  const UpdateRoute* route = FindRoute(path);
  return route && route->run ? route->run(m_system, writeMap) : kUnrouted;
}
