/*
 * Reads one file from the root folder of a FAT image held entirely in memory. Volume parses the
 * boot sector into sector offsets and the FAT width, then yields the root folder: a fixed area on
 * FAT12/16, a cluster chain on FAT32. ReadFatRootFile scans the root folder's 32-byte entries for
 * the padded 8.3 name and follows the file's chain for the size its entry records. Volume only
 * references the byte vector, and parse must succeed before its other members are used, since they
 * all read the fields it sets.
 */
#include "fat_volume.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace BmcSim {
namespace {

constexpr size_t kEntrySize = 32;
constexpr uint8_t kAttrVolumeLabel = 0x08, kAttrDirectory = 0x10, kAttrLongName = 0x0F;
constexpr uint8_t kEntryFree = 0xE5, kEntryEnd = 0x00;

// Builds a little-endian value of the given width from the highest byte down, so bytes 00 02 give
// 512; it checks no bounds, so each caller here checks the range first.
uint32_t le(const std::vector<uint8_t>& d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d[at + static_cast<size_t>(i)];
  return v;
}

// "bmc.bin" as a directory entry holds it: "BMC     BIN".
std::string shortName(const std::string& name) {
  const size_t dot = name.rfind('.');
  std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // Only the last dot splits the name; both parts are space-padded and cut to length, so
  // "longname.text" becomes "LONGNAMETEX", and with no dot the whole name is the base.
  base.resize(8, ' ');
  ext.resize(3, ' ');
  std::string s = base.substr(0, 8) + ext.substr(0, 3);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Volume {
  const std::vector<uint8_t>& d;
  uint32_t sectorSize = 0, clusterSectors = 0, fatStart = 0, fatSectors = 0;
  uint32_t rootStart = 0, rootEntries = 0, dataStart = 0, clusters = 0, rootCluster = 0;
  int bits = 0;  // 12, 16 or 32

  bool parse(std::string& error) {
    if (d.size() < 512 || d[510] != 0x55 || d[511] != 0xAA) return fail(error, "no boot sector signature");
    sectorSize = le(d, 0x0B, 2);
    clusterSectors = d[0x0D];
    const uint32_t reserved = le(d, 0x0E, 2), fats = d[0x10];
    rootEntries = le(d, 0x11, 2);
    const uint32_t total = le(d, 0x13, 2) ? le(d, 0x13, 2) : le(d, 0x20, 4);
    fatSectors = le(d, 0x16, 2) ? le(d, 0x16, 2) : le(d, 0x24, 4);
    if (sectorSize < 512 || (sectorSize & (sectorSize - 1)) || clusterSectors == 0 || fats == 0 ||
        fatSectors == 0)
      return fail(error, "not a FAT boot sector");
    // Rounded up: 224 entries take 14 sectors, so with 1 reserved sector and two 9-sector FATs the
    // root starts at sector 19 and data at sector 33.
    const uint32_t rootSectors = (rootEntries * kEntrySize + sectorSize - 1) / sectorSize;
    fatStart = reserved;
    rootStart = reserved + fats * fatSectors;
    dataStart = rootStart + rootSectors;
    if (total <= dataStart) return fail(error, "no data area");
    clusters = (total - dataStart) / clusterSectors;
    // The width follows from the cluster count alone: a 2880-sector image laid out as above has
    // 2847 one-sector clusters, so it is FAT12.
    bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if (bits == 32) rootCluster = le(d, 0x2C, 4);
    return true;
  }

  static bool fail(std::string& error, const char* why) {
    error = why;
    return false;
  }

  bool inside(uint64_t offset, uint64_t bytes) const { return offset + bytes <= d.size(); }

  // The FAT entry of cluster n; 0 when it lies outside the image.
  uint32_t next(uint32_t n) const {
    const uint64_t fat = uint64_t{fatStart} * sectorSize;
    if (bits == 12) {
      // FAT12 packs each entry into 1.5 bytes: entry 3 sits at byte 4 and, being odd, takes the
      // upper 12 bits of the little-endian pair, while even entries take the lower 12.
      const uint64_t at = fat + n + n / 2;
      if (!inside(at, 2)) return 0;
      const uint32_t v = le(d, at, 2);
      return n & 1 ? v >> 4 : v & 0xFFF;
    }
    const uint64_t at = fat + uint64_t{n} * (bits / 8);
    if (!inside(at, bits / 8)) return 0;
    return bits == 16 ? le(d, at, 2) : le(d, at, 4) & 0x0FFFFFFF;
  }
  bool isEnd(uint32_t v) const {
    return v >= (bits == 12 ? 0xFF8u : bits == 16 ? 0xFFF8u : 0x0FFFFFF8u);
  }

  // The bytes of a cluster chain, at most limit of them; false when the chain is broken.
  bool chain(uint32_t first, uint64_t limit, std::vector<uint8_t>& out, std::string& error) const {
    const uint64_t clusterBytes = uint64_t{clusterSectors} * sectorSize;
    uint32_t n = first;
    for (uint32_t steps = 0; out.size() < limit; ++steps) {
      // Valid cluster numbers run from 2 to clusters + 1; a chain taking more steps than there are
      // clusters must loop, so it fails instead of spinning.
      if (n < 2 || n >= clusters + 2 || steps > clusters) return fail(error, "broken cluster chain");
      // Cluster 2 is the first of the data area: with data at sector 33, one-sector clusters and
      // 512-byte sectors, cluster 5 starts at byte (33 + 3) * 512 = 18432.
      const uint64_t at = (uint64_t{dataStart} + uint64_t{n - 2} * clusterSectors) * sectorSize;
      // The last cluster is copied only up to limit; a chain that ends early returns true with
      // fewer bytes, and the caller compares the size.
      const uint64_t take = std::min<uint64_t>(clusterBytes, limit - out.size());
      if (!inside(at, take)) return fail(error, "cluster outside the image");
      out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(at),
                 d.begin() + static_cast<std::ptrdiff_t>(at + take));
      if (out.size() >= limit) break;
      n = next(n);
      if (isEnd(n)) break;
    }
    return true;
  }

  bool rootFolder(std::vector<uint8_t>& out, std::string& error) const {
    // The FAT32 root has no recorded size, so only an end marker or an error stops the read.
    if (bits == 32) return chain(rootCluster, UINT64_MAX / 2, out, error);
    const uint64_t at = uint64_t{rootStart} * sectorSize, bytes = uint64_t{rootEntries} * kEntrySize;
    if (!inside(at, bytes)) return fail(error, "root folder outside the image");
    out.assign(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    return true;
  }
};

}  // namespace

bool ReadFatRootFile(const std::string& imagePath, const std::string& name, std::vector<uint8_t>& out,
                     std::string& error) {
  std::ifstream in(imagePath, std::ios::binary);
  if (!in) {
    error = "cannot read " + imagePath;
    return false;
  }
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Volume v{bytes};
  std::vector<uint8_t> root;
  if (!v.parse(error) || !v.rootFolder(root, error)) {
    error = imagePath + ": " + error;
    return false;
  }
  const std::string wanted = shortName(name);
  for (size_t at = 0; at + kEntrySize <= root.size(); at += kEntrySize) {
    const uint8_t first = root[at], attr = root[at + 11];
    // A leading 0 marks the end of the used entries; nothing after it is examined.
    if (first == kEntryEnd) break;
    // Deleted entries, long-name pieces, volume labels and folders never match.
    if (first == kEntryFree || attr == kAttrLongName || (attr & (kAttrVolumeLabel | kAttrDirectory))) continue;
    std::string entry(root.begin() + static_cast<std::ptrdiff_t>(at), root.begin() + static_cast<std::ptrdiff_t>(at + 11));
    if (entry[0] == 0x05) entry[0] = static_cast<char>(0xE5);  // a name that starts with E5h
    if (entry != wanted) continue;
    // The size is at byte 28; the first cluster's high half is at byte 20 and its low half at byte
    // 26.
    const uint32_t size = le(root, at + 28, 4);
    const uint32_t cluster = (le(root, at + 20, 2) << 16) | le(root, at + 26, 2);
    out.clear();
    if (size == 0) return true;
    if (!v.chain(cluster, size, out, error)) {
      error = imagePath + ": " + name + ": " + error;
      return false;
    }
    if (out.size() != size) {
      error = imagePath + ": " + name + " is shorter than its entry says";
      return false;
    }
    return true;
  }
  error = imagePath + ": no " + name + " in the root folder";
  return false;
}

}  // namespace BmcSim
