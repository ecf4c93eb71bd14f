/*
 * Classifies a command-line word by consulting the file system, so a path that starts with '/' is
 * not taken for an option.
 */
#include "shell/command_word.h"

#include <sys/stat.h>

namespace BEXMOND {
namespace {

bool NamesExistingEntry(const std::string& word) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a dangling link still counts as an existing entry.
  return !word.empty() && ::lstat(word.c_str(), &st) == 0;
}

}  // namespace

bool IsFileWord(const std::string& word) {
  if (word.empty() || word[0] == '-') return false;  // a stray file never hides an option
  // "/tmp/x" is a file even when missing; "/update" is one only when it exists.
  if (word[0] == '/' && word.find('/', 1) != std::string::npos) return true;
  return NamesExistingEntry(word);
}

bool IsOptionWord(const std::string& word) {
  return !word.empty() && (word[0] == '-' || word[0] == '/') && !IsFileWord(word);
}

bool ValueKeepsCase(const std::string& word) {
  return word.find_first_of("./") != std::string::npos || NamesExistingEntry(word);
}

}  // namespace BEXMOND
