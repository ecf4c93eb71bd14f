#pragma once
// Query paths cut into tokens: plain split on "/", or honouring double-quoted segments.
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

class XTokenizer {
 public:
  XTokenizer() = default;
  XTokenizer(const std::string& query, char delimiter);
  XTokenizer(const std::string& query, char delimiter, char quote);
  XTokenizer(const std::vector<std::string>& tokens, char delimiter);

  uint64_t NumOfTokens() const { return m_count; }
  const std::string& First() const { return m_tokens.front(); }
  const std::string& Last() const { return m_tokens[m_count - 1]; }
  std::vector<std::string> TokenList() const { return m_tokens; }
  std::string GetXPath();
  void AppendToken(const std::string& token);

  // Subscript text of every token with "[...]"; "[" without "]" throws 1105.
  static void GetSubscriptKeys(const std::vector<std::string>& tokens,
                               std::vector<std::string>& subscripts,
                               std::vector<std::string>& withSubscript);
  static int GetSMBIOSType(const std::string& token);

  // Root token as the director sees it: "/" for no tokens or "@children", "SCF" for FILE/SCF|INI.
  std::string Root() const;

 private:
  void Tokenize();
  void TokenizeWithQuote();

  std::vector<std::string> m_tokens;
  std::string m_xpath;
  char m_delimiter = '/';
  char m_quote = '"';
  uint64_t m_count = 0;
};

class XEngine {
 public:
  XEngine() : m_delimiter('/') {}
  XTokenizer ParseXQuery(const std::string& query) const { return XTokenizer(query, m_delimiter); }
  // The same, keeping a double-quoted segment (a file name) whole.
  XTokenizer ParseQuotedXQuery(const std::string& query) const {
    return XTokenizer(query, m_delimiter, kQuote);
  }

 private:
  static constexpr char kQuote = '"';
  char m_delimiter;
};

}  // namespace Common
