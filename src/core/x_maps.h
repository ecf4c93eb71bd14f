#pragma once
// The map shapes in which queries travel into the engine and answers travel back.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum _NODE_TYPE : uint32_t { XNODE_LEAF = 0, XNODE_CONTAINER = 1 };

struct _XNode {
  uint32_t kind = XNODE_LEAF;            // _NODE_TYPE
  std::vector<std::string> values;       // leaf: values (first is the one read); container: child paths
  std::map<std::string, std::string> attributes;
  void* reserved = nullptr;              // copied with the node, never read
};

using XParamMap = std::map<std::string, std::string>;
using XQueryMap = std::map<std::string, XParamMap>;   // query path -> parameters
using XSetMap = std::map<std::string, std::string>;   // node path -> value
using XAnswerMap = std::map<std::string, _XNode>;     // node path -> node

namespace Common {
// Adds a leaf with one value (replacing any node of that path).
inline void AddLeaf(XAnswerMap& answer, const std::string& path, const std::string& value) {
  _XNode n;
  n.kind = XNODE_LEAF;
  n.values.push_back(value);
  answer[path] = std::move(n);
}
// Adds a child path to a container node, creating the container on first use.
inline void AddChild(XAnswerMap& answer, const std::string& path, const std::string& child) {
  _XNode& n = answer[path];
  n.kind = XNODE_CONTAINER;
  n.values.push_back(child);
}
}  // namespace Common
