// A scripted stand-in for the IPMI driver library: answers come from a queue the test fills, and
// what the program handed over is kept for the test to inspect. Built once with all entry points
// and once without SelectInterface.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace {

struct Answer {
  int result;
  uint8_t cc;
  std::vector<uint8_t> data;
  int count;  // reported data count; may differ from data.size() to model a lying driver
};

struct State {
  std::deque<Answer> answers;
  int selectOk[2] = {1, 1};
  std::vector<int> selects;
  int calls = 0;
  uint8_t lastRecord[17] = {};
  std::vector<uint8_t> lastData;
  int lastTimeout = 0;
};

State& S() {
  static State s;
  return s;
}

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT void FakeImbReset() { S() = State(); }

FAKE_EXPORT void FakeImbQueue(int result, uint8_t cc, const uint8_t* data, int size, int count) {
  S().answers.push_back({result, cc, std::vector<uint8_t>(data, data + size), count});
}

FAKE_EXPORT void FakeImbSetSelect(int interfaceNumber, int ok) { S().selectOk[interfaceNumber] = ok; }

FAKE_EXPORT int FakeImbCalls() { return S().calls; }

FAKE_EXPORT int FakeImbLastTimeout() { return S().lastTimeout; }

// The 17 bytes of the last request record as they were laid out in memory.
FAKE_EXPORT const uint8_t* FakeImbLastRecord() { return S().lastRecord; }

FAKE_EXPORT int FakeImbLastData(uint8_t* out, int capacity) {
  const int n = static_cast<int>(S().lastData.size());
  for (int i = 0; i < n && i < capacity; ++i) out[i] = S().lastData[static_cast<size_t>(i)];
  return n;
}

FAKE_EXPORT int FakeImbSelects(int* out, int capacity) {
  const int n = static_cast<int>(S().selects.size());
  for (int i = 0; i < n && i < capacity; ++i) out[i] = S().selects[static_cast<size_t>(i)];
  return n;
}

FAKE_EXPORT int SendTimedImbpRequest(void* request, int timeoutMs, uint8_t* data, int* count,
                                     uint8_t* cc) {
  State& s = S();
  ++s.calls;
  s.lastTimeout = timeoutMs;
  std::memcpy(s.lastRecord, request, sizeof(s.lastRecord));
  uint8_t* payload = nullptr;
  int32_t length = 0;
  std::memcpy(&payload, s.lastRecord + 5, sizeof(payload));
  std::memcpy(&length, s.lastRecord + 13, sizeof(length));
  s.lastData.assign(payload, payload + (length > 0 ? length : 0));
  if (s.answers.empty()) return 9;  // nothing scripted: no answer
  const Answer a = s.answers.front();
  s.answers.pop_front();
  if (a.result != 0) return a.result;
  if (!a.data.empty()) std::memcpy(data, a.data.data(), a.data.size());
  *count = a.count;
  *cc = a.cc;
  return 0;
}

FAKE_EXPORT int GetAsyncImbpMessage(uint8_t*, uint32_t*, uint32_t, uint32_t*, uint32_t) { return 1; }

#ifndef FAKE_IMB_WITHOUT_SELECT
FAKE_EXPORT int SelectInterface(int interfaceNumber) {
  S().selects.push_back(interfaceNumber);
  return interfaceNumber == 0 || interfaceNumber == 1 ? S().selectOk[interfaceNumber] : 0;
}
#endif
