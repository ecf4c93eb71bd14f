/*
 * Serves a hex file's text as pieces, either from a block refilled by read() from a file
 * descriptor or straight from memory. fill keeps the unread tail at the start of the block and
 * tops the block up, so next and window see more than kLineBuffer characters unless the input has
 * ended. Memory mode starts with m_eof set, so fill never runs for it.
 */
#include "modules/image/hex_line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Module::QuorlHexFileParser_NS {

HexLineReader::HexLineReader(int fd, size_t blockSize)
    : m_fd(fd), m_block(blockSize + kLineBuffer), m_data(m_block.data()) {}

HexLineReader::HexLineReader(std::span<const char> text)
    : m_data(text.data()), m_end(text.size()), m_eof(true) {}

void HexLineReader::fill() {
  // Keep the unread tail and top the block up; one piece never needs more than 80 bytes.
  const size_t tail = m_end - m_pos;
  std::memmove(m_block.data(), m_block.data() + m_pos, tail);
  m_pos = 0;
  m_end = tail;
  // The loop retries after EINTR; any other error ends the input and sets m_readError.
  while (!m_eof && m_end < m_block.size()) {
    const ssize_t got = ::read(m_fd, m_block.data() + m_end, m_block.size() - m_end);
    if (got > 0) {
      m_end += static_cast<size_t>(got);
    } else if (got == 0) {
      m_eof = true;
    } else if (errno != EINTR) {
      m_eof = true;
      m_readError = true;
    }
  }
}

bool HexLineReader::next(Piece& piece) {
  // The block is refilled only once 80 or fewer characters remain.
  if (m_end - m_pos <= kLineBuffer && !m_eof) fill();
  const size_t avail = m_end - m_pos;
  if (avail == 0) return false;
  const char* p = m_data + m_pos;
  const size_t window = avail < kLineBuffer ? avail : kLineBuffer;
  constexpr size_t kMaxChars = kLineBuffer - 1;
  if (const char* lf = static_cast<const char*>(std::memchr(p, '\n', window))) {
    const size_t before = static_cast<size_t>(lf - p);
    const bool crlf = before > 0 && lf[-1] == '\r';
    const size_t chars = before - (crlf ? 1 : 0);
    // A line of up to 78 characters plus its LF fits the 79-character limit. A 79-character line
    // comes out as 79 characters with lineEnd false, and then as an empty piece with lineEnd true.
    if (chars + 1 <= kMaxChars) {
      piece = {p, chars, true};
      m_pos += before + 1;
      return true;
    }
    // The converted CR sits right before the LF, so the first 79 characters are all physical.
  }
  const size_t take = avail < kMaxChars ? avail : kMaxChars;
  piece = {p, take, false};
  m_pos += take;
  return true;
}

}  // namespace Module::QuorlHexFileParser_NS
