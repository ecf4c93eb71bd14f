#pragma once
// FAT disk images for the tests of the BMC's USB disk, made and read with the system's own
// tools (dosfstools' mkfs.vfat, mtools' mcopy and mtype), never with the code under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TestSupport {

inline std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs command, its output discarded unless it says where it goes.
inline bool Shell(const std::string& command, const std::string& output = "/dev/null") {
  return std::system((command + " > " + Quoted(output) + " 2>/dev/null").c_str()) == 0;
}

// A FAT volume of megabytes MiB with the volume serial given ("23FCF676"); fatBits 0 lets
// mkfs.vfat choose. False (with a test failure) when the tools are missing.
inline bool MakeFatImage(const std::string& path, const std::string& serial, unsigned megabytes = 8,
                         int fatBits = 0) {
  std::filesystem::remove(path);
  { std::ofstream(path, std::ios::binary); }
  std::filesystem::resize_file(path, uintmax_t{megabytes} << 20);
  const std::string fat = fatBits ? " -F " + std::to_string(fatBits) : "";
  const bool made = Shell("mkfs.vfat" + fat + " -i " + serial + " " + Quoted(path));
  EXPECT_TRUE(made) << "mkfs.vfat (dosfstools) is needed to make " << path;
  return made;
}

// Puts bytes into the image's root folder as name, as any host would.
inline bool PutFatFile(const std::string& image, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string local = image + "." + name + ".put";
  std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  const bool put = Shell("mcopy -o -i " + Quoted(image) + " " + Quoted(local) + " ::" + Quoted(name));
  std::filesystem::remove(local);
  EXPECT_TRUE(put) << "mcopy (mtools) is needed to write " << name << " into " << image;
  return put;
}

// The root-folder file name of the image, read with mtype; empty when there is none.
inline std::vector<uint8_t> FatFile(const std::string& image, const std::string& name) {
  const std::string local = image + "." + name + ".got";
  std::filesystem::remove(local);
  if (!Shell("mtype -i " + Quoted(image) + " ::" + Quoted(name), local)) return {};
  std::ifstream in(local, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(local);
  return bytes;
}

}  // namespace TestSupport
