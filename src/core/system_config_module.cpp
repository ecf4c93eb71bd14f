#include "core/system_config_module.h"

#include "core/logger.h"
#include "core/result_status.h"
#include "core/x_director.h"
#include "core/x_tokenizer.h"
#include "platform/clock.h"

namespace SDK {
namespace {

// The roots in the order the listing gives them, each with the module that answers it in a
// full dump (BIOS, SMBIOS and Platform have no module in this utility).
struct RootEntry {
  const char* path;
  Common::XModuleFactory ModuleFactories::*factory;
};
constexpr RootEntry kRoots[] = {
    {"/BIOS", nullptr},
    {"/SMBIOS", nullptr},
    {"/Platform", nullptr},
    {"/BMC", &ModuleFactories::bmc},
};

}  // namespace

void SystemConfigModule::ProcessXQuery(const std::string& query, XAnswerMap& answer) {
  for (const auto& root : kRoots) Common::AddChild(answer, "/", root.path);

  const Common::XTokenizer tokens(query, '/');
  if (tokens.NumOfTokens() > 0 && tokens.Last() == "@children") return;

  const ModuleFactories& factories = XDirectorImpl::CreateInstance()->Factories();
  for (const auto& root : kRoots) {
    if (!root.factory) continue;
    const Common::XModuleFactory& make = factories.*root.factory;
    if (!make) continue;
    // A root that cannot answer for itself (the BMC module has no node "/BMC") must not cost
    // the whole tree the answers of the others.
    const uint64_t start = Platform::GetClock().TickMs();
    try {
      if (auto module = make(root.path)) module->ProcessXQuery(root.path, answer);
    } catch (const ResultStatus&) {
      if (LOGGER::Logger::CreateInstance()->enabled == 1) {
        XLOG(2, "Failure GET: %s on localhost, %d msec", root.path,
             static_cast<int>(Platform::GetClock().TickMs() - start));
      }
    }
  }
}

}  // namespace SDK
