/*
 * Finds libimbapi.so in up to three folders, binds its entry points, opens the KCS link, and turns
 * each IPMIRequest into the packed ImbRequest the library takes. Process() returns the one driver
 * built from the real program path and environment. Initialize runs the platform set-up, then
 * Load, then the KCS check, and is the only step that marks the driver initialised. Every failure
 * is written both to the transport log and to the failure reason the operator sees. Release undoes
 * all of it and also runs when the driver is destroyed.
 */
#include "modules/bmc/imb_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/failure_reason.h"
#include "modules/bmc/transport_log.h"
#include "platform/dynamic_library.h"
#include "platform/msipmi.h"

namespace Module::BMCConfig {

#ifndef BEXMOND_PRIVATE_LIBDIR
// Taken relative to the program's own folder, as the third place to search.
#define BEXMOND_PRIVATE_LIBDIR "../lib/bexmond"
#endif
const char* const ImbDriver::kPrivateFolder = BEXMOND_PRIVATE_LIBDIR;

DriverSearch DriverSearch::Process() {
  DriverSearch search;
  search.programPath = Platform::ProgramPath;
  search.getEnv = Platform::GetEnv;
  return search;
}

ImbDriver::ImbDriver(DriverSearch search) : m_search(std::move(search)) {}

ImbDriver::~ImbDriver() { Release(); }

ImbDriver& ImbDriver::Process() {
  // Built on the first call and destroyed at exit, and the destructor runs Release.
  static ImbDriver driver(DriverSearch::Process());
  return driver;
}

std::string ImbDriver::LastError() const {
  // The entry point is optional, so a missing one or an empty answer gives "no reason given".
  const char* why = m_lastError ? m_lastError() : nullptr;
  return why && *why ? why : "no reason given";
}

uint32_t ImbDriver::Load() {
  // A failed earlier load may have left the library loaded: drop that reference first.
  Release();
  const std::optional<std::string> program = m_search.programPath();
  if (!program) {
    TransportLog("IPMI driver: the program's own path cannot be read");
    Common::SetFailureReason("the program's own path cannot be read, so " + std::string(kLibraryName) +
                             " cannot be looked for");
    return kDriverNotLoaded;
  }
  // The program's own folder, the folder in sb_dll_dir, then the installed package's private
  // library folder beside the program's.
  const std::string ownFolder = program->substr(0, program->rfind('/') + 1);
  std::vector<std::string> folders = {ownFolder};
  const std::optional<std::string> dir = m_search.getEnv("sb_dll_dir");
  if (dir) {
    folders.push_back(*dir + "/");
  } else {
    TransportLog("IPMI driver: sb_dll_dir is not set");
  }
  // "/opt/x/bin/" joined with "../lib/bexmond" normalises to "/opt/x/lib/bexmond/".
  folders.push_back((std::filesystem::path(ownFolder) / kPrivateFolder).lexically_normal().string() + "/");
  std::string error, path, searched;
  void* handle = nullptr;
  // The first folder that loads wins. Each folder that fails is logged and added to the list the
  // failure reason names.
  for (const std::string& folder : folders) {
    path = folder + kLibraryName;
    handle = Platform::DynamicLibrary::Load(path, error);
    if (handle) break;
    TransportLog("IPMI driver: cannot load " + path + ": " + error);
    searched += (searched.empty() ? "" : ", ") + folder;
  }
  if (!handle) {
    Common::SetFailureReason(std::string(kLibraryName) + " not found in " + searched +
                             (dir ? "" : " (sb_dll_dir is not set)"));
    return kDriverNotLoaded;
  }
  m_handle = handle;
  m_loadedPath = path;
  // Only ImbapiLastError may be missing, so it is left out of the check below.
  m_send = reinterpret_cast<SendTimedImbpRequestFn>(
      Platform::DynamicLibrary::Symbol(handle, "SendTimedImbpRequest"));
  m_getAsync = reinterpret_cast<GetAsyncImbpMessageFn>(
      Platform::DynamicLibrary::Symbol(handle, "GetAsyncImbpMessage"));
  m_select = reinterpret_cast<SelectInterfaceFn>(
      Platform::DynamicLibrary::Symbol(handle, "SelectInterface"));
  m_lastError =
      reinterpret_cast<ImbapiLastErrorFn>(Platform::DynamicLibrary::Symbol(handle, "ImbapiLastError"));
  if (!m_send || !m_getAsync || !m_select) {
    TransportLog("IPMI driver: " + path +
                 " lacks an entry point (SendTimedImbpRequest, GetAsyncImbpMessage, "
                 "SelectInterface)");
    Common::SetFailureReason(path + " is not the IPMI driver library (an entry point is missing)");
    // The handle stays in m_handle after this failure, and the next Load or Release frees it.
    m_send = nullptr;
    m_getAsync = nullptr;
    m_select = nullptr;
    return kDriverNotLoaded;
  }
  return 0;
}

uint32_t ImbDriver::Initialize() {
  // Calling it again after a success does nothing.
  if (m_initialized) return 0;
  Platform::MSIPMI_Initialize();
  const uint32_t status = Load();
  if (status != 0) return status;
  // A library without a reachable BMC is of no use: find out now, so the operator hears that
  // the driver could not start rather than that the BMC did not answer.
  if (m_select(kInterfaceKcs) == 0) {
    TransportLog("IPMI driver: " + m_loadedPath + " loaded, but no IPMI link could be opened: " +
                 LastError());
    // This must come before Release, which clears m_lastError and would leave only "no reason
    // given".
    Common::SetFailureReason(LastError());
    Release();
    return kDriverNotLoaded;
  }
  TransportLog("IPMI driver: using " + m_loadedPath);
  m_initialized = true;
  return 0;
}

int ImbDriver::SendOnce(const IPMIRequest& request, int timeoutMs, uint8_t* data, int* count,
                        uint8_t* completionCode) {
  ImbRequest imb{};
  imb.cmdType = request.command;
  imb.rsSa = request.rsSa;
  imb.busType = 0;
  imb.netFn = request.netFn;
  imb.rsLun = request.lun;
  // The C interface takes a non-const pointer. The length is narrowed to the library's int32_t.
  imb.data = const_cast<uint8_t*>(request.data);
  imb.dataLength = static_cast<int32_t>(request.dataLength);
  return m_send(&imb, timeoutMs, data, count, completionCode);
}

bool ImbDriver::SelectInterface(int number) {
  if (!m_select) return false;
  // The library answers non-zero on success. After a failure, m_interface keeps the last interface
  // that was selected.
  if (m_select(number) != 0) {
    // Another interface may reach another controller: what it answered is not this one's.
    if (number != m_interface) ForgetKeptAnswers();
    m_interface = number;
    return true;
  }
  TransportLog("IPMI driver: interface " + std::to_string(number) +
               " cannot be selected: " + LastError());
  return false;
}

void ImbDriver::Release() {
  Platform::DynamicLibrary::Free(m_handle);
  m_handle = nullptr;
  m_send = nullptr;
  m_getAsync = nullptr;
  m_select = nullptr;
  m_lastError = nullptr;
  m_initialized = false;
  m_loadedPath.clear();
  // Resets to KCS, the interface Initialize opens.
  m_interface = kInterfaceKcs;
  ForgetKeptAnswers();
}

}  // namespace Module::BMCConfig
