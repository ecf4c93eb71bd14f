#pragma once
// Answers "/FILE/HEX/\"name\"..." and "/FILE/BIN/\"name\"..." queries with the versions and DIB
// fields of the named image file.
#include <memory>
#include <string>

#include "core/x_module.h"
#include "modules/image/answer_tree.h"

namespace Module::QuorlHexFileParser_NS {
class QuorlHexFileParser;
}

namespace Module::PlatformUpdate {

// Kind of file a query names, as the tree builder is told.
enum FileInfo : int { kFileHex = 0, kFileBin = 1, kFileCapsule = 2, kFileCfg = 4, kFileSdr = 5 };

class PlatformUpdateModule : public Common::XModule {
 public:
  using Common::XModule::ProcessXQuery;
  void ProcessXQuery(const std::string& query, XAnswerMap& answer) override;

  void Initialize(const std::string& typePath, const std::string& fileName, int fileInfo,
                  const std::string& key, bool keyGiven);
  void FillBinHexFileDataStructures(const std::string& fileName, const std::string& filePath,
                                    bool binary, const std::string& key, bool keyGiven);

  const AnswerTree& Tree() const { return m_tree; }

  // While one is held on this thread, a query that names the file image was loaded from (a file
  // query, a controller DIB query's image) is answered from image instead of reading the file
  // again.
  class UsingLoaded {
   public:
    explicit UsingLoaded(const QuorlHexFileParser_NS::QuorlHexFileParser* image);
    ~UsingLoaded();
    UsingLoaded(const UsingLoaded&) = delete;
    UsingLoaded& operator=(const UsingLoaded&) = delete;

    // The image held for fileName, or nullptr.
    static const QuorlHexFileParser_NS::QuorlHexFileParser* For(const std::string& fileName);
    // The image held for fileName, else the file loaded into own (loaded or not: the caller
    // reads the outcome).
    static const QuorlHexFileParser_NS::QuorlHexFileParser* ForOrLoad(
        const std::string& fileName, bool binary, std::unique_ptr<QuorlHexFileParser_NS::QuorlHexFileParser>& own);

   private:
    const QuorlHexFileParser_NS::QuorlHexFileParser* m_previous;
  };

 private:
  AnswerTree m_tree;
  bool m_detail = true;
};

std::unique_ptr<Common::XModule> MakePlatformUpdateModule(const std::string& query);

}  // namespace Module::PlatformUpdate
