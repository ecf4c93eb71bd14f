#pragma once
// Answers "/BMC/CONTROLLER[<address>]/INFO..." queries: reads the DIBs a controller holds in its
// own flash (in firmware transfer mode, through the firmware controller) and publishes them under
// the controller's INFO node with the same nodes and texts as the file inventory.
#include <cstdint>
#include <memory>
#include <string>

#include "core/quorl_hex_file.h"
#include "core/x_module.h"
#include "modules/image/answer_tree.h"

namespace Module::BMCConfig {
class BMCConfigModule;
}
namespace Platform {
class Clock;
}
namespace Module::QuorlBMCFWController_NS {
class QuorlBMCFWController;
}

namespace Module::Update {

class SystemDIB : public Common::XModule {
 public:
  // Over a module of the caller's, or over one the query owns (the director's factory); every
  // wait of its controller goes through clock.
  SystemDIB(BMCConfig::BMCConfigModule& module, Platform::Clock& clock);
  SystemDIB(std::unique_ptr<BMCConfig::BMCConfigModule> module, Platform::Clock& clock);
  ~SystemDIB() override;
  SystemDIB(const SystemDIB&) = delete;
  SystemDIB& operator=(const SystemDIB&) = delete;

  // Parameters: "FNAME", an image file whose DIBs say where in the flash to look; "ISBINFILE",
  // "TRUE" when that file is a binary image.
  void ProcessXQuery(const std::string& query, const XParamMap& params, XAnswerMap& answer,
                     int mode) override;
  void ProcessXQuery(const std::string& query, XAnswerMap& answer) override;

  // Builds "/BMC", its controller node (the query's segment, "CONTROLLER[C0]") and that
  // controller's INFO node, then fills it. dibs: a set of DibContainer values.
  void Initialize(const std::string& controller, const std::string& fileName, bool binary,
                  unsigned dibs);
  // Parses the file (when named), reads the DIBs back in transfer mode and adds their nodes.
  void FillSystemDibDataStructures(const std::string& infoPath, const std::string& fileName,
                                   bool binary, unsigned dibs);

  // The tree operations, as the file inventory has them.
  std::string AddNode(const std::string& parent, const std::string& name);
  std::string InsertLeafXNode(const std::string& parent, const std::string& name,
                              const std::string& value);
  bool ResolveQuery(const std::string& path, XAnswerMap& answer) const;
  bool Search(const std::string& path, XAnswerMap& answer) const;
  void PruneResultMap(const std::string& path);
  void DeleteResultMap(const std::string& path);

  const AnswerTree& Tree() const { return m_tree; }

 private:
  std::unique_ptr<BMCConfig::BMCConfigModule> m_ownedModule;
  BMCConfig::BMCConfigModule& m_module;
  Platform::Clock& m_clock;
  std::unique_ptr<QuorlBMCFWController_NS::QuorlBMCFWController> m_controller;
  QuorlHexFile_NS::QuorlFwController m_kind = QuorlHexFile_NS::QUORL_FW_BMC;
  uint8_t m_address = 0x20;
  AnswerTree m_tree;
};

}  // namespace Module::Update
