/*
 * Opens the scripted driver library at a given path and binds its control entry points by name, so
 * a test can queue answers and selection outcomes and then read back what the program sent.
 * Because a second dlopen of a loaded library shares it, the test and the program drive one state.
 * Answer, Fail, Data and SelectLog wrap the raw pointers in vector-based calls.
 */
#pragma once
// Test-side handle on the scripted driver library (fake_imbapi.cpp).
#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct FakeImb {
  void (*Reset)();
  void (*Queue)(int result, uint8_t cc, const uint8_t* data, int size, int count);
  void (*SetSelect)(int interfaceNumber, int ok);
  int (*Calls)();
  int (*LastTimeout)();
  const uint8_t* (*LastRecord)();
  int (*LastData)(uint8_t* out, int capacity);
  int (*Selects)(int* out, int capacity);

  // Loads the library at path (the same copy the program will load) and binds the controls.
  explicit FakeImb(const std::string& path) {
    // RTLD_NOW resolves every symbol at once; a load failure throws with dlerror's text.
    void* h = dlopen(path.c_str(), RTLD_NOW);
    if (!h) throw std::runtime_error(dlerror());
    Bind(h, "FakeImbReset", Reset);
    Bind(h, "FakeImbQueue", Queue);
    Bind(h, "FakeImbSetSelect", SetSelect);
    Bind(h, "FakeImbCalls", Calls);
    Bind(h, "FakeImbLastTimeout", LastTimeout);
    Bind(h, "FakeImbLastRecord", LastRecord);
    Bind(h, "FakeImbLastData", LastData);
    Bind(h, "FakeImbSelects", Selects);
  }

  void Answer(uint8_t cc, std::vector<uint8_t> data = {}) {
    // Count equals the data size here; only a direct Queue call can report a different count.
    Queue(0, cc, data.data(), static_cast<int>(data.size()), static_cast<int>(data.size()));
  }
  // Any nonzero result is a failed library call; 5 is just the default.
  void Fail(int result = 5) { Queue(result, 0, nullptr, 0, 0); }
  std::vector<uint8_t> Data() {
    uint8_t buf[1024];
    const int n = LastData(buf, sizeof(buf));
    return std::vector<uint8_t>(buf, buf + n);
  }
  std::vector<int> SelectLog() {
    int buf[64];
    const int n = Selects(buf, 64);
    return std::vector<int>(buf, buf + n);
  }

 private:
  template <typename F>
  static void Bind(void* h, const char* name, F& fn) {
    // F is deduced as the member's function-pointer type; a missing symbol throws instead of
    // leaving a null pointer.
    fn = reinterpret_cast<F>(dlsym(h, name));
    if (!fn) throw std::runtime_error(std::string("fake driver lacks ") + name);
  }
};
