// The DIB leaves published from an image model below any parent: the file inventory's nodes and
// a controller's INFO nodes built from bytes read back from its flash must be the same.
#include <gtest/gtest.h>

#include <map>

#include "golden.h"
#include "image_fixture.h"
#include "modules/image/dib_leaf_tree.h"
#include "modules/image/platform_update_module.h"

using ImageTest::Form;
using ImageTest::QuorlHexFileParser;
using Module::AnswerTree;

namespace {

class DibLeafTree : public ImageTest::ImageFixture {
 protected:
  static std::string Sample() {
    return TestSupport::ReadFile(std::string(BEXMOND_SOURCE_DIR) + "/samples/bmc_sample.txt");
  }
  // Every node below parent, its path and its children's paths taken relative to parent: a
  // container's children, or a leaf's value.
  using Nodes = std::map<std::string, std::vector<std::string>>;
  static Nodes Below(const AnswerTree& tree, const std::string& parent) {
    Nodes out;
    for (const auto& [path, node] : tree.Nodes()) {
      if (path.rfind(parent + "/", 0) != 0) continue;
      std::vector<std::string> values = node.values;
      if (node.kind == XNODE_CONTAINER) {
        for (auto& child : values) child = child.substr(parent.size());
      }
      out[path.substr(parent.size())] = values;
    }
    return out;
  }
  static std::vector<std::string> Children(const AnswerTree& tree, const std::string& path) {
    return tree.Nodes().at(path).values;
  }
};

// The model of the sample is the same whichever way it arrives, and so are its nodes.
TEST_F(DibLeafTree, EveryFormOfAnImagePublishesTheSameNodes) {
  const std::string info = "/BMC/CONTROLLER[20]/INFO";
  Nodes first;
  for (const Form form : {Form::kHexFile, Form::kBinFile, Form::kHexBytes, Form::kBinBytes}) {
    SCOPED_TRACE(ImageTest::FormName(form));
    const QuorlHexFileParser& model = Load(Sample(), form);
    ASSERT_TRUE(model.isHexFileLoaded()) << model.getLoadDiagnostic();
    AnswerTree tree;
    Module::AddDibContainers(tree, info, model, Module::kAllDibs);
    EXPECT_EQ(Children(tree, info), (std::vector<std::string>{info + "/BOOT_DIB", info + "/PIA_DIB",
                                                              info + "/OPCODE_DIB", info + "/QVB3_DIB"}));
    const Nodes nodes = Below(tree, info);
    EXPECT_EQ(nodes.at("/OPCODE_DIB/OPCODE_RUN"), std::vector<std::string>{"0x00004100"});
    EXPECT_EQ(nodes.size(), 4 + 18 + 28 + 14 + 15u);
    if (first.empty()) {
      first = nodes;
    } else {
      EXPECT_EQ(nodes, first);
    }
  }
}

// The file inventory publishes exactly these containers below its file node.
TEST_F(DibLeafTree, FileInventoryContainersAreTheSharedOnes) {
  const std::string sample = Sample();
  const std::string file = "/FILE/BIN/\"" + WriteBin("sample.bin", sample) + "\"";
  Module::PlatformUpdate::PlatformUpdateModule module;
  XAnswerMap answer;
  module.ProcessXQuery(file, answer);

  AnswerTree controller;
  const std::string info = "/BMC/CONTROLLER[C0]/INFO";
  Module::AddDibContainers(controller, info, LoadBytes(Bytes(sample), true), Module::kAllDibs);
  const Nodes fromFile = Below(module.Tree(), file);
  const Nodes fromController = Below(controller, info);
  ASSERT_FALSE(fromController.empty());
  for (const auto& [path, values] : fromController) {
    ASSERT_EQ(fromFile.count(path), 1u) << path;
    EXPECT_EQ(fromFile.at(path), values) << path;
  }
}

TEST_F(DibLeafTree, ChosenContainersOnlyAndTheShortForm) {
  const QuorlHexFileParser& model = Load(Sample(), Form::kBinBytes);
  AnswerTree tree;
  const std::string info = "/BMC/CONTROLLER[22]/INFO";
  Module::AddDibContainers(tree, info, model, Module::kOpCodeDib | Module::kBootDib);
  EXPECT_EQ(Children(tree, info), (std::vector<std::string>{info + "/BOOT_DIB", info + "/OPCODE_DIB"}));

  AnswerTree brief;
  const std::string boot =
      Module::AddDibContainer(brief, "/X", model, Module::kBootDib, Module::DibDetail::kFirstThree);
  EXPECT_EQ(Children(brief, boot), (std::vector<std::string>{boot + "/ACRONYM", boot + "/PRIMARY_ADDR",
                                                             boot + "/SECONDARY_ADDR"}));
  for (const char* name : {"BOOT_DIB", "PIA_DIB", "OPCODE_DIB", "QVB3_DIB"}) {
    const unsigned dib = Module::DibContainerNamed(name);
    ASSERT_NE(dib, 0u) << name;
    EXPECT_STREQ(Module::DibContainerName(static_cast<Module::DibContainer>(dib)), name);
  }
  EXPECT_EQ(Module::DibContainerNamed("INFO"), 0u);
}

}  // namespace
