/*
 * Wires an in-process simulated BMC to the program's modules. The constructor puts the given flash
 * at 20h, saves the director's module factories and registers the modules over the rig's seams;
 * the destructor restores the saved factories. sent renders the simulator's transcript as
 * upper-case hex packet texts.
 */
#include "sim_rig.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "modules/module_table.h"

namespace TestSupport {

// A missing or unreadable sample yields an empty vector.
std::vector<uint8_t> SampleFlash() {
  std::ifstream in(std::string(BEXMOND_SOURCE_DIR) + "/samples/bmc_sample.bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// m_clock is declared before m_bmc, so its address is valid when m_bmc is built.
SimRig::SimRig(BmcSim::SimConfig config, std::vector<uint8_t> bmcFlash)
    : m_bmc(std::move(config), &m_clock) {
  m_bmc.addController(0x20, std::move(bmcFlash));
  m_previous = SDK::XDirectorImpl::CreateInstance()->Factories();
  Module::RegisterModules(seams());
}

SimRig::~SimRig() { SDK::XDirectorImpl::CreateInstance()->SetModuleFactories(std::move(m_previous)); }

Module::HostSeams SimRig::seams() {
  // The family is read through a lambda, so a later useFamily is seen, while the disks are bound
  // when seams is called.
  return {m_transport, m_clock, *m_disks, [this] { return m_family; }};
}

bool SimRig::NoDisks::ReadStart(const std::string&, size_t, std::vector<uint8_t>&, std::string& why) {
  why = "no such device";
  return false;
}
bool SimRig::NoDisks::Mount(const std::string&, const std::string&, std::string& why) {
  why = "no such device";
  return false;
}
bool SimRig::NoDisks::Unmount(const std::string&, std::string& why) {
  why = "not mounted";
  return false;
}

void SimRig::add(uint8_t addr, std::vector<uint8_t> flash) {
  // An empty flash becomes 64 KiB of 0xFF.
  if (flash.empty()) flash.assign(0x10000, 0xFF);
  m_bmc.addController(addr, std::move(flash));
}

void SimRig::fault(const std::string& rule) { m_bmc.faults().add(BmcSim::parseFaultRule(rule)); }

std::vector<std::string> SimRig::sent(size_t from) const {
  std::vector<std::string> out;
  for (const BmcSim::TranscriptEntry& e : m_bmc.transcript().entries()) {
    // Entries are filtered by their own number, so from=3 skips exchanges 1 and 2.
    if (e.number < from) continue;
    char head[16];
    std::snprintf(head, sizeof head, "%02X %02X 00 %02X", e.addr, e.netFn, e.cmd);
    std::string text = head;
    for (uint8_t b : e.request) {
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02X", b);
      text += byte;
    }
    out.push_back(text);
  }
  return out;
}

std::string SimRig::lastSent() const {
  const std::vector<std::string> all = sent();
  return all.empty() ? std::string() : all.back();
}

size_t SimRig::exchanges() const { return m_bmc.transcript().entries().size(); }

}  // namespace TestSupport
