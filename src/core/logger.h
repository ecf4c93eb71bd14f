#pragma once
// The engine's own debug log file (off unless SDK::System::SetFlags switches it on).
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace LOGGER {

class Logger {
 public:
  static Logger* CreateInstance();

  void Log(int level, const char* file, const char* function, int line, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  static void CreateMessage(std::string& out, const char* format, ...)
      __attribute__((format(printf, 2, 3)));

  uint8_t enabled = 0;  // Log writes nothing until this is 1
  uint8_t secondSwitch = 0;
  uint8_t lockLogging = 0;
  uint8_t fourthSwitch = 0;
  uint32_t suppress = 0;

  // Folder the log files go to ("" restores the default); closes the current file.
  void SetFolder(const std::string& folder);
  const std::string& CurrentFileName() const { return m_fileName; }
  uint64_t Lines() const { return m_lines; }

  // Local wall-clock time used for file names and line stamps; tests install their own
  // (an empty function restores the real one).
  using LocalTimeSource = std::function<std::tm()>;
  void SetLocalTimeSource(LocalTimeSource source);

  static constexpr uint64_t kMaxLines = 50000;

 private:
  Logger();
  ~Logger();
  void Init();
  void Open();
  std::tm Now() const;

  FILE* m_file = nullptr;
  uint64_t m_lines = 0;
  std::string m_folder;
  std::string m_fileName;
  bool m_folderFixed = false;
  LocalTimeSource m_timeSource;
  std::mutex m_mutex;
};

}  // namespace LOGGER

#define XLOG(level, ...) \
  LOGGER::Logger::CreateInstance()->Log((level), __FILE__, __func__, __LINE__, __VA_ARGS__)
