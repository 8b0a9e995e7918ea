// Abstract base of a receiver whose data stream is released time step by
// time step. Every simulator is at the same time a node of a search tree: the
// kernel keeps all simulators of the process in one tree (Registry), ordered
// by key; a new simulator gets the next construction number as its key and is
// inserted there.
//
// Copying copies the key and the tree field as they are (the copy is linked
// into no tree). Assignment re-keys: with an equal key nothing happens; else
// the node leaves its tree, takes the other key and is inserted again into
// the tree it was in. The destructor takes the node out of its tree.
#pragma once

#include "platform/kernel/Gps_Time.h"
#include "platform/kernel/TimeDispatcherFunction.h"
#include "platform/tree/AVL.h"

class SynchronReceiverSimulator : public TimeDispatcherFunction, public AVL_StableNode<unsigned int> {
 public:
  typedef AVL_StableNode<unsigned int> Node;
  typedef AVL_Tree<unsigned int> Tree;

  SynchronReceiverSimulator();
  SynchronReceiverSimulator(const SynchronReceiverSimulator& other);
  SynchronReceiverSimulator& operator=(const SynchronReceiverSimulator& other);
  ~SynchronReceiverSimulator() override;

  // A new epoch time of the stream (from TimeDispatcherFunction).
  void OnEpochTime(Gps_Time t) override = 0;
  // The stream may run up to time t.
  virtual void OnReleaseTime(Gps_Time t) = 0;

  // Node operations on any tree (used by the kernel with its registry):
  // insert (leaving a tree the node is in first) and remove (found among
  // equal keys by identity; false when the node is not in that tree).
  static void InsertNode(Tree& tree, Node& node);
  static bool RemoveNode(Tree& tree, Node& node);

  // The kernel's tree of all simulators. Guarded by RegistryLock().
  static Tree& Registry();
  static void RegistryLock();
  static void RegistryUnlock();
  // Calls OnReleaseTime(t) on every registered simulator, in key order.
  static void ReleaseAll(Gps_Time t);
};
