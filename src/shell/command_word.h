#pragma once
// What one word of the command line is. On Linux '/' both starts an option and separates the
// parts of a path, and file names are case-sensitive, so a word is looked at as a path before it
// is taken for an option or lower-cased.
#include <string>

namespace BEXMOND {

// A file: a word that begins with '/' and holds another '/', or any word (other than a '-'
// option) that names an existing file or folder as written. A file is always a value.
bool IsFileWord(const std::string& word);

// An option: begins with '-' or '/' and is not a file.
bool IsOptionWord(const std::string& word);

// A value keeps its letter case when it holds '.' or '/' or names an existing file; otherwise it
// is lower-cased (that stands in for case-blind file names).
bool ValueKeepsCase(const std::string& word);

}  // namespace BEXMOND
