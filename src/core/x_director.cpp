/*
 * Routes each query to the module that answers it. Every public ProcessXQuery first runs
 * GetComponentID, which rejects an empty query, tokenizes it with quoted segments kept whole, and
 * maps the root token to a component id through m_roots. The component then selects a factory from
 * m_factories, and Make builds a fresh module for that single call. Some calls are held under a
 * named root lock. Each call logs its start or outcome with elapsed milliseconds and rethrows any
 * ResultStatus unchanged.
 */
#include "core/x_director.h"

#include <memory>

#include "core/error_mgr.h"
#include "core/lock.h"
#include "core/logger.h"
#include "core/system_config_module.h"
#include "platform/clock.h"

namespace SDK {
namespace {

// These command codes go into the thrown ResultStatus: kCommandGet for an empty query,
// kCommandRoute for an unknown root.
constexpr _XCOMMAND kCommandGet = 0;
constexpr _XCOMMAND kCommandRoute = 2;

// These are the values stored in m_roots; ParseXQuery treats 0 as "no such root", so no row may
// use 0.
constexpr int32_t kComponentBmc = 9;
constexpr int32_t kComponentBios = 7;
constexpr int32_t kComponentRoot = 12;
constexpr int32_t kComponentFile = 14;

struct RootRow {
  const char* root;
  int32_t component;
};
// The keys are matched against XTokenizer::Root(), which yields "/" for an empty or "@children"
// query and "SCF" for FILE/SCF or FILE/INI. For example, "/FILE/SCF/x" routes to 15 and so ends in
// the default case.
constexpr RootRow kRootTable[] = {
    {"BMC", kComponentBmc},
    {"BIOS", kComponentBios},
    {"SMBIOS", 5},
    {"/", kComponentRoot},
    {"Platform", 13},
    {"FILE", kComponentFile},
    {"SCF", 15},
};

struct AliasRow {
  const char* query;
  const char* substitute;
};
// The substitute is taken only on board models this utility does not serve, so these queries
// are routed as given.
constexpr AliasRow kAliasTable[] = {
    {"/BMC/INFO/ME_BOOT_AREA_VERSION", "/BIOS/MeFWVersion"},
};

LOGGER::Logger& Log() { return *LOGGER::Logger::CreateInstance(); }
bool Logging() { return Log().enabled == 1; }

// The difference of millisecond ticks is narrowed to int, e.g. start 1000 and now 1250 give 250.
int ElapsedMs(uint64_t start) {
  return static_cast<int>(Platform::GetClock().TickMs() - start);
}

// Controller DIB queries name a controller and its INFO node.
bool IsControllerInfo(const std::string& query) {
  // These are plain substring tests with no order check, so both "/BMC/CONTROLLER[1]/INFO/X" and
  // "/BMC/INFO/CONTROLLER" match.
  return query.find("/BMC/CONTROLLER") != std::string::npos &&
         query.find("/INFO") != std::string::npos;
}

// Builds the module for query, or fails as an invalid query when this build carries none.
std::unique_ptr<Common::XModule> Make(const Common::XModuleFactory& factory,
                                      const std::string& query) {
  // An empty factory and a factory that returns null both throw, so callers may dereference the
  // result directly.
  std::unique_ptr<Common::XModule> module = factory ? factory(query) : nullptr;
  if (!module) Common::ThrowError(ErrorCode::kInvalidQuery, query);
  return module;
}

// Takes a root family's lock for one module call.
class RootLock {
 public:
  // When locks are off, AcquireSymLock returns 1 and holds nothing. If it throws 1266, the object
  // is never constructed and the destructor does not run. The line argument is used only in the
  // log text.
  RootLock(const char* name, int line) {
    if (Log().lockLogging == 1) {
      XLOG(2, "Locking at %s: %s: %d", __FILE__, "SDK::XDirectorImpl::ProcessXQuery", line);
    }
    Common::CMySemLock::AcquireSymLock(m_lock, name);
  }
  ~RootLock() { Common::CMySemLock::ReleaseSymLock(m_lock); }
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;

 private:
  Common::_MY_LOCK m_lock;
};

}  // namespace

// The tables are copied into maps once; a repeated key would keep its last row.
XDirectorImpl::XDirectorImpl() {
  for (const auto& row : kAliasTable) m_alias[row.query] = row.substitute;
  for (const auto& row : kRootTable) m_roots[row.root] = row.component;
}

// This is a function-local static, so it is built on first use and shared by every caller in the
// process.
XDirectorImpl* XDirectorImpl::CreateInstance() {
  static XDirectorImpl director;
  return &director;
}

void XDirectorImpl::ValidateEmptyQuery(const std::string& query, _XCOMMAND command) {
  if (query.empty()) Common::ThrowError(ErrorCode::kInvalidQuery, query, command);
}

// The component comes back through componentId, and a root that is missing from m_roots throws
// before any module is built.
Common::XTokenizer XDirectorImpl::ParseXQuery(const std::string& query, int32_t& componentId) {
  // A quoted segment is a file name: "//" or "/" inside it is part of the name.
  Common::XTokenizer tokens = m_engine.ParseQuotedXQuery(query);
  const auto row = m_roots.find(tokens.Root());
  componentId = row == m_roots.end() ? 0 : row->second;
  if (componentId == 0) Common::ThrowError(ErrorCode::kInvalidQuery, query, kCommandRoute);
  return tokens;
}

Common::XTokenizer XDirectorImpl::GetComponentID(const std::string& query, int32_t& componentId) {
  ValidateEmptyQuery(query, kCommandGet);
  return ParseXQuery(query, componentId);
}

// A BMC query runs without a lock, the root "/" runs under GLOBAL_SYSTEM_LOCK, and FILE runs under
// GLOBAL_PLATFORM_LOCK. The answer is not cleared here; System::Get clears it.
void XDirectorImpl::ProcessXQuery(const std::string& query, XAnswerMap& answer) {
  if (Logging()) XLOG(2, "Executing GET: %s on localhost", query.c_str());
  const uint64_t start = Platform::GetClock().TickMs();
  try {
    int32_t component = 0;
    GetComponentID(query, component);
    switch (component) {
      case kComponentBmc:
        if (IsControllerInfo(query)) {
          // Controller INFO queries go to the systemDib module with no parameters and mode 0.
          Make(m_factories.systemDib, query)->ProcessXQuery(query, XParamMap{}, answer, 0);
        } else {
          Make(m_factories.bmc, query)->ProcessXQuery(query, answer);
        }
        break;
      case kComponentRoot: {
        RootLock lock("GLOBAL_SYSTEM_LOCK", __LINE__);
        SystemConfigModule().ProcessXQuery(query, answer);
        break;
      }
      case kComponentFile: {
        RootLock lock("GLOBAL_PLATFORM_LOCK", __LINE__);
        Make(m_factories.file, query)->ProcessXQuery(query, answer);
        break;
      }
      default:
        // BIOS, SMBIOS, Platform and settings-file roots: no module in this utility.
        Common::ThrowError(ErrorCode::kInvalidQuery, query);
    }
    // A module that adds nothing is reported as an invalid query, the same as a failure.
    if (answer.empty()) Common::ThrowError(ErrorCode::kInvalidQuery, query);
  } catch (const ResultStatus&) {
    if (Logging()) XLOG(2, "Failure GET: %s on localhost, %d msec", query.c_str(), ElapsedMs(start));
    throw;
  }
}

// Only BMC roots are accepted. The first failing entry ends the loop, leaving earlier entries'
// nodes in answer.
void XDirectorImpl::ProcessXQuery(const XQueryMap& queries, XAnswerMap& answer) {
  for (const auto& [query, params] : queries) {
    if (Logging()) XLOG(2, "Executing GET: %s on localhost", query.c_str());
    const uint64_t start = Platform::GetClock().TickMs();
    try {
      int32_t component = 0;
      GetComponentID(query, component);
      if (component != kComponentBmc) Common::ThrowError(ErrorCode::kInvalidQuery, query);
      if (IsControllerInfo(query)) {
        Make(m_factories.systemDib, query)->ProcessXQuery(query, params, answer, 0);
      } else {
        Make(m_factories.bmc, query)->ProcessXQuery(query, params, answer, 0);
      }
    } catch (const ResultStatus&) {
      if (Logging()) {
        XLOG(2, "Failure GET: %s on localhost, %d msec", query.c_str(), ElapsedMs(start));
      }
      throw;
    }
  }
}

// The lock is taken only after parsing, so a malformed entry fails without locking. The lock and
// the module are both per entry, and entries are applied in map key order.
void XDirectorImpl::ProcessXQuery(const XQueryMap& queries) {
  for (const auto& [query, params] : queries) {
    const uint64_t start = Platform::GetClock().TickMs();
    try {
      int32_t component = 0;
      GetComponentID(query, component);
      RootLock lock("GLOBAL_SET_MAP_LOCK", __LINE__);
      if (Logging()) XLOG(2, "Executing SETMAP: %s on localhost", query.c_str());
      // BIOS entries (component 7) have no module here, so only BMC entries can be applied.
      if (component != kComponentBmc) Common::ThrowError(ErrorCode::kInvalidQuery, query);
      Make(m_factories.bmc, query)->SetXQuery(query, params);
      if (Logging()) {
        XLOG(2, "Success SETMAP: %s on localhost, %d msec", query.c_str(), ElapsedMs(start));
      }
    } catch (const ResultStatus&) {
      if (Logging()) {
        XLOG(2, "Failure SETMAP: %s on localhost, %d msec", query.c_str(), ElapsedMs(start));
      }
      throw;
    }
  }
}

// One BMC module and its state serve every BMC entry, while the lock is retaken per entry. BIOS
// entries only record the first BIOS path, so BMC entries are already applied by the time the
// final throw happens. For example, with {"/BIOS/A", "/BMC/X"}, "/BMC/X" is set and then the call
// throws naming "/BIOS/A".
void XDirectorImpl::ProcessXQuery(const XSetMap& sets, bool perEntry, bool /*secondFlag*/) {
  // One BMC module serves every entry; it is built when the first BMC entry comes.
  std::unique_ptr<Common::XModule> bmc;
  std::string firstBiosPath;
  for (const auto& [path, value] : sets) {
    const uint64_t start = Platform::GetClock().TickMs();
    try {
      int32_t component = 0;
      GetComponentID(path, component);
      RootLock lock("GLOBAL_SET_MAP_LOCK", __LINE__);
      if (component != kComponentBmc && component != kComponentBios) {
        Common::ThrowError(ErrorCode::kInvalidQuery, path);
      }
      if (Logging()) XLOG(2, "Executing SET: %s with %s on localhost", path.c_str(), value.c_str());
      if (component == kComponentBmc) {
        if (!bmc) bmc = Make(m_factories.bmc, path);
        bmc->SetXValue(path, value, perEntry);
      } else if (firstBiosPath.empty()) {
        firstBiosPath = path;  // BIOS entries are applied together after the loop
      }
      if (Logging()) {
        XLOG(2, "Success SET: %s with %s on localhost, %d msec", path.c_str(), value.c_str(),
             ElapsedMs(start));
      }
    } catch (const ResultStatus&) {
      if (Logging()) {
        XLOG(2, "Failure SET: %s with %s on localhost, %d msec", path.c_str(), value.c_str(),
             ElapsedMs(start));
      }
      throw;
    }
  }
  // No BIOS module in this utility to apply the collected entries.
  if (!firstBiosPath.empty()) Common::ThrowError(ErrorCode::kInvalidQuery, firstBiosPath);
}

}  // namespace SDK
