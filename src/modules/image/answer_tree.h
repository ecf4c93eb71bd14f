#pragma once
// The node tree a DIB query is answered from: containers list their children's full paths in
// the order they were added, leaves hold one value.
#include <string>

#include "core/x_maps.h"

namespace Module {

class AnswerTree {
 public:
  // Adds a container or a leaf named path + "/" + name below path and registers it with its
  // parent; returns the new node's path.
  std::string AddNode(const std::string& parent, const std::string& name);
  std::string AddLeaf(const std::string& parent, const std::string& name, const std::string& value);
  // Adds a root-level container (no parent to register with).
  void AddRoot(const std::string& path);

  // Copies the node at path and every node below it into answer; false when there is none.
  bool ResolveQuery(const std::string& path, XAnswerMap& answer) const;
  // Copies only the node at path (a listing of its children); false when there is none.
  bool ResolveListing(const std::string& path, XAnswerMap& answer) const;
  // Removes the node at path and every node below it.
  void PruneResultMap(const std::string& path);

  const XAnswerMap& Nodes() const { return m_nodes; }

 private:
  XAnswerMap m_nodes;
};

}  // namespace Module
