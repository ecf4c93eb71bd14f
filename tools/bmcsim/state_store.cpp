/*
 * Keeps a controller's flash and mode line in the state folder between runs. restore loads
 * "<addr>.flash" into the controller and then reads the optional state line. save asks the
 * controller for its dirty byte range and changed-state flag, writes only that range into the
 * flash file in place, and rewrites the state line through a temporary file. A missing flash file
 * makes save write everything.
 */
#include "state_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace BmcSim {
namespace {

// pwrite may write fewer bytes than asked, so the loop continues from where it stopped, moving
// pointer and offset together. EINTR retries, while zero or another error fails.
bool writeAll(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

}  // namespace

std::string StateStore::path(const Controller& c, const char* ext) const {
  char name[16];
  // Address 20h gives "20.flash". The 16-byte buffer holds the longest name, "XX.state.tmp".
  std::snprintf(name, sizeof name, "%02X.%s", c.addr(), ext);
  return m_dir + "/" + name;
}

bool StateStore::restore(Controller& c, std::string& error) const {
  if (!enabled()) return true;
  std::ifstream flash(path(c, "flash"), std::ios::binary);
  if (!flash) return true;  // first run: the image is the flash
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(flash)), std::istreambuf_iterator<char>());
  // An existing but empty flash file is an error rather than a first run, since replacing the
  // flash with nothing would leave the controller without one.
  if (bytes.empty()) {
    error = path(c, "flash") + ": empty";
    return false;
  }
  c.replaceFlash(std::move(bytes));
  // A missing or empty state file skips parsing, and the controller gets zeros: transfer off,
  // update off, panel 0, segment 0. Panel and segment are hex, matching save's format.
  std::ifstream st(path(c, "state"));
  unsigned transfer = 0, update = 0, panel = 0, segment = 0;
  std::string line;
  if (st && std::getline(st, line) &&
      std::sscanf(line.c_str(), "transfer=%u update=%u panel=%x segment=%x", &transfer, &update, &panel,
                  &segment) != 4) {
    error = path(c, "state") + ": unreadable";
    return false;
  }
  c.restoreState(transfer != 0, update != 0, static_cast<uint8_t>(panel), static_cast<uint16_t>(segment));
  return true;
}

bool StateStore::save(Controller& c, std::string& error) {
  if (!enabled()) return true;
  size_t lo = 0, hi = 0;
  bool stateChanged = false;
  std::string flashPath = path(c, "flash");
  struct stat sb;
  // takeDirty is the first operand, so it runs even when the file is fresh. A fresh file then
  // overrides its range with the whole flash and forces the state line.
  bool fresh = ::stat(flashPath.c_str(), &sb) != 0;
  if (!c.takeDirty(lo, hi, stateChanged) && !fresh) return true;
  if (fresh) {
    ::mkdir(m_dir.c_str(), 0755);
    lo = 0;
    hi = c.flash().size();
    stateChanged = true;
  }
  if (lo < hi) {
    // There is no O_TRUNC, so bytes outside [lo, hi) keep their saved values and only the changed
    // range is rewritten.
    int fd = ::open(flashPath.c_str(), O_WRONLY | O_CREAT, 0644);
    bool ok = fd >= 0 && writeAll(fd, c.flash().data() + lo, hi - lo, static_cast<off_t>(lo));
    if (fd >= 0) ::close(fd);
    if (!ok) {
      error = flashPath + ": " + std::strerror(errno);
      return false;
    }
  }
  if (stateChanged) {
    std::string tmp = path(c, "state.tmp");
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) {
      error = tmp + ": " + std::strerror(errno);
      return false;
    }
    std::fprintf(f, "transfer=%u update=%u panel=%02X segment=%04X\n", c.inTransferMode() ? 1u : 0u,
                 c.inUpdateMode() ? 1u : 0u, c.frontPanel(), c.segment());
    // The line is written to state.tmp and renamed over the state file, so the file holds either
    // the old or the new line, never a half-written one.
    bool ok = std::fclose(f) == 0 && std::rename(tmp.c_str(), path(c, "state").c_str()) == 0;
    if (!ok) {
      error = path(c, "state") + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace BmcSim
