#include "core/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace LOGGER {
namespace {

unsigned ThreadId() { return static_cast<unsigned>(syscall(SYS_gettid)); }

std::string BaseFolder() {
  const char* drive = std::getenv("SystemDrive");
  if (drive && *drive) return drive;
  const char* tmp = std::getenv("TMPDIR");
  return (tmp && *tmp) ? tmp : "/tmp";
}

// Part of a source path after its last separator, whichever style the path uses.
const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

}  // namespace

Logger::Logger() = default;

Logger::~Logger() {
  if (m_file) std::fclose(m_file);
}

Logger* Logger::CreateInstance() {
  static Logger instance;
  return &instance;
}

// Makes the log folder. Done when a file is about to be opened rather than at first use, so a
// run that never logs leaves nothing behind.
void Logger::Init() {
  if (m_folderFixed) {
    ::mkdir(m_folder.c_str(), 0755);
    return;
  }
  const std::string root = BaseFolder() + "/root";
  m_folder = root + "/sblog";
  ::mkdir(root.c_str(), 0755);
  ::mkdir(m_folder.c_str(), 0755);
}

void Logger::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  m_lines = 0;
  m_folder = folder;
  m_folderFixed = !folder.empty();
}

void Logger::SetLocalTimeSource(LocalTimeSource source) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_timeSource = std::move(source);
}

std::tm Logger::Now() const {
  if (m_timeSource) return m_timeSource();
  std::tm local{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  return local;
}

void Logger::Open() {
  Init();
  const std::tm t = Now();
  char base[128];
  std::snprintf(base, sizeof base, "Stonebrook-%d-%d-%d-%d-%d-%d-%d-%d.log",
                static_cast<int>(getpid()), static_cast<int>(ThreadId()), t.tm_mday, t.tm_mon + 1,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  const std::string name = m_folder + "/" + base;
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  m_file = ::fdopen(fd, "a");
  if (!m_file) {
    ::close(fd);
    return;
  }
  m_fileName = name;
}

void Logger::Log(int level, const char* file, const char* function, int line, const char* format,
                 ...) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // Modules log unconditionally; the file is only written once SetFlags has switched it on.
  if (enabled != 1 || suppress == 1) return;
  // A file holds at most kMaxLines lines; the next one starts a file named by the new time.
  if (m_file && m_lines >= kMaxLines) {
    std::fclose(m_file);
    m_file = nullptr;
    m_lines = 0;
  }
  if (!m_file) {
    Open();
    if (!m_file) return;  // dropped; the next call tries again
  }

  char message[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);

  char text[4608];
  char pid[16];
  std::snprintf(pid, sizeof pid, "%u", static_cast<unsigned>(getpid()));
  if (level == 1) {
    std::snprintf(text, sizeof text, "[%s] %s:%d:%s() %s\n", pid, BaseName(file), line, function,
                  message);
  } else {
    const std::tm t = Now();
    char stamp[64];
    char tid[16];
    std::snprintf(stamp, sizeof stamp, "%d-%d-%d:%d:%d:%d", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    std::snprintf(tid, sizeof tid, "%u", ThreadId());
    std::snprintf(text, sizeof text, "[%s] [%s] [%s] %s\n", stamp, pid, tid, message);
  }
  std::fputs(text, m_file);
  std::fflush(m_file);
  ++m_lines;
}

void Logger::CreateMessage(std::string& out, const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (buffer[0] != '\0') out = buffer;
}

}  // namespace LOGGER
