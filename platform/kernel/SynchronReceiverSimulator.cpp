/*
 * Gives each default-constructed simulator a number and links it into one process-wide tree, which
 * ReleaseAll walks to pass on a release time. Constructor, assignment, destructor and ReleaseAll
 * take the same lock, while InsertNode and RemoveNode take none and leave that to the caller. A
 * node's tree field says which tree to leave, so it has to be read before RemoveNode clears it.
 */
#include "platform/kernel/SynchronReceiverSimulator.h"

#include <mutex>

namespace {
// Recursive because ReleaseAll holds it during OnReleaseTime, where the same thread may construct
// a simulator and so lock it again.
std::recursive_mutex& registry_mutex() {
  static std::recursive_mutex m;
  return m;
}
unsigned int next_key = 0;
}  // namespace

SynchronReceiverSimulator::Tree& SynchronReceiverSimulator::Registry() {
  static Tree tree;
  return tree;
}

void SynchronReceiverSimulator::RegistryLock() { registry_mutex().lock(); }
void SynchronReceiverSimulator::RegistryUnlock() { registry_mutex().unlock(); }

void SynchronReceiverSimulator::InsertNode(Tree& tree, Node& node) {
  if (node.tree) RemoveNode(*node.tree, node);
  tree.current = nullptr;
  const unsigned int key = node.key;
  Node* inserted = AVL_InsertStabil(tree, &key, &node);
  if (inserted) inserted->tree = &tree;
}

bool SynchronReceiverSimulator::RemoveNode(Tree& tree, Node& node) {
  Node* position = AVL_MakeFirstKey(tree, &node.key);
  for (;;) {
    if (!position) return false;
    // Copies share a key, so equal keys are walked until the address matches; destroying an
    // unlinked copy ends in false and leaves the original linked.
    if (position == &node) {
      AVL_GetPfad(tree, position);
      node.tree = nullptr;
      return true;
    }
    if (position->key != node.key) return false;
    position = AVL_WalkSuccInorder(tree, position);
  }
}

SynchronReceiverSimulator::SynchronReceiverSimulator() {
  std::lock_guard<std::recursive_mutex> lock(registry_mutex());
  key = next_key++;
  InsertNode(Registry(), *this);
}

SynchronReceiverSimulator::SynchronReceiverSimulator(const SynchronReceiverSimulator& other)
    : TimeDispatcherFunction(other), AVL_StableNode<unsigned int>() {
  // The key and the tree field as they are; the copy is linked into no tree.
  key = other.key;
  tree = other.tree;
}

SynchronReceiverSimulator& SynchronReceiverSimulator::operator=(const SynchronReceiverSimulator& other) {
  if (this == &other || key == other.key) return *this;
  std::lock_guard<std::recursive_mutex> lock(registry_mutex());
  Tree* home = tree;
  if (home) RemoveNode(*home, *this);
  // The key changes only while the node is out of the tree, whose order depends on it.
  key = other.key;
  ClearLinkage();
  if (home) InsertNode(*home, *this);
  return *this;
}

SynchronReceiverSimulator::~SynchronReceiverSimulator() {
  std::lock_guard<std::recursive_mutex> lock(registry_mutex());
  if (tree) RemoveNode(*tree, *this);
}

void SynchronReceiverSimulator::ReleaseAll(Gps_Time t) {
  std::lock_guard<std::recursive_mutex> lock(registry_mutex());
  Tree& tree = Registry();
  for (Node* n = AVL_First(tree); n; n = AVL_WalkSuccInorder(tree, n))
    static_cast<SynchronReceiverSimulator*>(n)->OnReleaseTime(t);
}
