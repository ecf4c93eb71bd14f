#pragma once
// Hands out a hex file's text in the pieces that a line read into an 80-byte buffer yields:
// at most 79 characters, ending after the first line end, with CR LF read as LF (text mode).
// The text comes from a file, read in large blocks, or from memory, where pieces point into it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Module::QuorlHexFileParser_NS {

class HexLineReader {
 public:
  static constexpr size_t kLineBuffer = 80;

  struct Piece {
    const char* text;  // the characters before the line end (a CR of CR LF excluded)
    size_t length;     // count of those characters
    bool lineEnd;      // the piece ends with LF, which counts as one more character
  };

  explicit HexLineReader(int fd, size_t blockSize = size_t{1} << 18);
  // Text already in memory; it must outlive the reader and the pieces taken from it.
  explicit HexLineReader(std::span<const char> text);

  // The next piece; false at end of file or on a read error.
  bool next(Piece& piece);
  // The unread text as it lies: at least kLineBuffer characters unless the text ends sooner, so
  // a caller that recognises a whole line in it can take it with skip instead of next.
  const char* window(size_t& available) {
    if (m_end - m_pos <= kLineBuffer && !m_eof) fill();
    available = m_end - m_pos;
    return m_data + m_pos;
  }
  void skip(size_t characters) { m_pos += characters; }
  bool readError() const { return m_readError; }

 private:
  void fill();

  int m_fd = -1;
  std::vector<char> m_block;
  const char* m_data = nullptr;  // the block, or the text in memory
  size_t m_pos = 0;
  size_t m_end = 0;
  bool m_eof = false;
  bool m_readError = false;
};

}  // namespace Module::QuorlHexFileParser_NS
