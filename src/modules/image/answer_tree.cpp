/*
 * Keeps a flat map from full path to node, in which each container's values list its children's
 * paths; queries copy nodes out of it, and pruning removes a subtree and its path from every
 * container's list.
 */
#include "modules/image/answer_tree.h"

#include <algorithm>

namespace Module {

void AnswerTree::AddRoot(const std::string& path) { m_nodes[path].kind = XNODE_CONTAINER; }

std::string AnswerTree::AddNode(const std::string& parent, const std::string& name) {
  const std::string path = parent + "/" + name;
  Common::AddChild(m_nodes, parent, path);
  m_nodes[path].kind = XNODE_CONTAINER;
  return path;
}

std::string AnswerTree::AddLeaf(const std::string& parent, const std::string& name,
                                const std::string& value) {
  const std::string path = parent + "/" + name;
  Common::AddChild(m_nodes, parent, path);
  Common::AddLeaf(m_nodes, path, value);
  return path;
}

bool AnswerTree::ResolveQuery(const std::string& path, XAnswerMap& answer) const {
  const auto it = m_nodes.find(path);
  if (it == m_nodes.end()) return false;
  answer[path] = it->second;
  if (it->second.kind == XNODE_CONTAINER) {
    // Recursion through the children's paths fills answer with the whole subtree; a listed child
    // missing from the map is skipped, since the recursive call's false result is ignored.
    for (const auto& child : it->second.values) ResolveQuery(child, answer);
  }
  return true;
}

bool AnswerTree::ResolveListing(const std::string& path, XAnswerMap& answer) const {
  const auto it = m_nodes.find(path);
  if (it == m_nodes.end()) return false;
  answer[path] = it->second;
  return true;
}

void AnswerTree::PruneResultMap(const std::string& path) {
  const auto it = m_nodes.find(path);
  if (it == m_nodes.end()) return;
  // Copied before erasing, because the recursion below walks the children list that erasing the
  // entry would destroy.
  const _XNode node = it->second;
  m_nodes.erase(it);
  if (node.kind == XNODE_CONTAINER) {
    for (const auto& child : node.values) PruneResultMap(child);
  }
  // The parent is found by its list rather than by cutting the path: a quoted file name
  // segment may itself hold "/".
  for (auto& [p, n] : m_nodes) {
    if (n.kind != XNODE_CONTAINER) continue;
    // Every container is scanned for each removed node, children included, so pruning costs grow
    // with the size of the whole tree.
    n.values.erase(std::remove(n.values.begin(), n.values.end(), path), n.values.end());
  }
}

}  // namespace Module
