#pragma once
// The image tests' one fixture: images built from short descriptions (the image builder's
// "kind key=value" lines, see tools/image_builder), written as hex or binary files into the
// test's working folder, or handed to the reader straight from memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image_builder.h"
#include "modules/image/quorl_hex_file_parser.h"

namespace ImageTest {

using Module::QuorlHexFileParser_NS::QuorlHexFileParser;

// How an image reaches the reader: as a file through Init, or as bytes through InitFromBytes.
enum class Form { kBinFile, kHexFile, kBinBytes, kHexBytes };

inline const char* FormName(Form f) {
  switch (f) {
    case Form::kBinFile: return "bin_file";
    case Form::kHexFile: return "hex_file";
    case Form::kBinBytes: return "bin_bytes";
    case Form::kHexBytes: return "hex_bytes";
  }
  return "?";
}

class ImageFixture : public ::testing::Test {
 public:
  static std::vector<uint8_t> Bytes(const std::string& description) {
    return ImageBuilder::FromDescription(description).bytes();
  }
  static std::string HexText(const std::string& description, ImageBuilder::HexOptions options = {}) {
    return ImageBuilder::ToHex(Bytes(description), options);
  }
  // The hex records of the image, one line each, without the end-of-file record.
  static std::vector<std::string> HexLines(const std::string& description) {
    const std::string text = HexText(description);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      const size_t lf = text.find('\n', at);
      lines.push_back(text.substr(at, lf - at));
      at = lf + 1;
    }
    lines.pop_back();
    return lines;
  }

  // Files go into the test program's own working folder; the name is returned as given.
  static std::string WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
    return name;
  }
  static std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    return WriteFile(name, std::string(bytes.begin(), bytes.end()));
  }
  static std::string WriteBin(const std::string& name, const std::string& description) {
    return WriteFile(name, Bytes(description));
  }
  static std::string WriteHex(const std::string& name, const std::string& description,
                              ImageBuilder::HexOptions options = {}) {
    return WriteFile(name, HexText(description, options));
  }

 protected:
  // A fresh parser holding the described image, read in the given form.
  QuorlHexFileParser& Load(const std::string& description, Form form = Form::kBinFile) {
    switch (form) {
      case Form::kBinFile: return LoadFile(WriteBin("image.bin", description), true);
      case Form::kHexFile: return LoadFile(WriteHex("image.hex", description), false);
      case Form::kBinBytes: return LoadBytes(Bytes(description), true);
      case Form::kHexBytes: {
        const std::string text = HexText(description);
        return LoadBytes(std::vector<uint8_t>(text.begin(), text.end()), false);
      }
    }
    return *m_parser;
  }
  QuorlHexFileParser& LoadFile(const std::string& name, bool binary) {
    m_parser = std::make_unique<QuorlHexFileParser>();
    m_parser->keepHexRecordList(m_keepRecords);
    m_parser->Init(name, binary);
    return *m_parser;
  }
  QuorlHexFileParser& LoadBytes(const std::vector<uint8_t>& bytes, bool binary) {
    m_parser = std::make_unique<QuorlHexFileParser>();
    m_parser->keepHexRecordList(m_keepRecords);
    m_parser->InitFromBytes(std::span<const uint8_t>(bytes), "System.bin", binary);
    return *m_parser;
  }

  std::unique_ptr<QuorlHexFileParser> m_parser;
  // Parsers made from now on keep the record list, which takes the reader another way.
  bool m_keepRecords = false;
};

}  // namespace ImageTest
