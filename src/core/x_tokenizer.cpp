#include "core/x_tokenizer.h"

#include <charconv>

#include "core/error_mgr.h"
#include "core/hex_text.h"

namespace Common {
namespace {

constexpr _XCOMMAND kCommandGet = 0;

// A piece of the split and its place in the text, counting a skipped leading piece.
struct Piece {
  std::string text;
  size_t place;
};

// Line-reader split: a trailing delimiter gives no empty last piece, a leading one gives an
// empty first piece that is skipped, and any later empty piece makes the whole query invalid.
// A later empty piece is exactly two delimiters side by side, so the pieces themselves are the
// shared non-empty split; the skipped leading piece still counts in their places.
std::vector<Piece> SplitPieces(const std::string& text, char delimiter, const std::string& query) {
  if (text.find(std::string(2, delimiter)) != std::string::npos) {
    ThrowError(ErrorCode::kInvalidQuery, query, kCommandGet);
  }
  std::vector<Piece> pieces;
  size_t place = !text.empty() && text[0] == delimiter ? 1 : 0;
  Text::ForEachPiece(text, delimiter, [&](std::string_view p) {
    pieces.push_back({std::string(p), place++});
  });
  return pieces;
}

std::vector<std::string> SplitPath(const std::string& text, char delimiter, const std::string& query) {
  std::vector<std::string> tokens;
  for (Piece& p : SplitPieces(text, delimiter, query)) tokens.push_back(std::move(p.text));
  return tokens;
}

// The delimiter before every token.
std::string PathOf(const std::vector<std::string>& tokens, char delimiter) {
  if (tokens.empty()) return {};
  const std::string_view separator(&delimiter, 1);
  std::string path(separator);
  path += Text::Join(tokens, separator);
  return path;
}

}  // namespace

XTokenizer::XTokenizer(const std::string& query, char delimiter)
    : m_xpath(query), m_delimiter(delimiter) {
  Tokenize();
}

XTokenizer::XTokenizer(const std::string& query, char delimiter, char quote)
    : m_xpath(query), m_delimiter(delimiter), m_quote(quote) {
  TokenizeWithQuote();
}

XTokenizer::XTokenizer(const std::vector<std::string>& tokens, char delimiter)
    : m_tokens(tokens), m_xpath(PathOf(tokens, delimiter)), m_delimiter(delimiter),
      m_count(tokens.size()) {}

void XTokenizer::Tokenize() {
  m_tokens = SplitPath(m_xpath, m_delimiter, m_xpath);
  m_count = m_tokens.size();
}

void XTokenizer::TokenizeWithQuote() {
  // Most queries hold no quote: one plain split.
  if (m_xpath.find(m_quote) == std::string::npos) {
    Tokenize();
    return;
  }
  m_tokens.clear();
  m_count = 0;
  // The place counts the skipped leading piece, so a query that opens with a quote keeps its
  // first segment whole.
  for (Piece& piece : SplitPieces(m_xpath, m_quote, m_xpath)) {
    if (piece.place % 2 == 1) {
      m_tokens.push_back(std::move(piece.text));  // quoted: verbatim, may hold the delimiter
    } else {
      for (auto& t : SplitPath(piece.text, m_delimiter, m_xpath)) m_tokens.push_back(std::move(t));
    }
  }
  m_count = m_tokens.size();
}

std::string XTokenizer::GetXPath() {
  if (m_xpath.empty() && m_count > 0) m_xpath = PathOf(m_tokens, m_delimiter);
  return m_xpath;
}

void XTokenizer::AppendToken(const std::string& token) {
  m_tokens.push_back(token);
  ++m_count;
  m_xpath += m_delimiter + token;
}

void XTokenizer::GetSubscriptKeys(const std::vector<std::string>& tokens,
                                  std::vector<std::string>& subscripts,
                                  std::vector<std::string>& withSubscript) {
  for (const auto& token : tokens) {
    const size_t open = token.find('[');
    if (open == std::string::npos) continue;
    const size_t close = token.find(']', open + 1);
    if (close == std::string::npos) ThrowError(ErrorCode::kNoIndex, "end ] bracket not found");
    subscripts.push_back(token.substr(open + 1, close - open - 1));
    withSubscript.push_back(token);
  }
}

int XTokenizer::GetSMBIOSType(const std::string& token) {
  constexpr size_t kPrefix = 4;  // four-letter type prefix, e.g. "TYPE17[0]"
  if (token.size() <= kPrefix) return 0;
  const size_t end = token.find('[', kPrefix);
  const char* first = token.data() + kPrefix;
  const char* last = token.data() + (end == std::string::npos ? token.size() : end);
  int value = 0;
  std::from_chars(first, last, value);
  return value;
}

std::string XTokenizer::Root() const {
  if (m_count == 0 || m_tokens[0] == "@children") return "/";
  if (m_tokens[0] == "FILE" && m_count > 1 && (m_tokens[1] == "SCF" || m_tokens[1] == "INI")) {
    return "SCF";
  }
  return m_tokens[0];
}

}  // namespace Common
