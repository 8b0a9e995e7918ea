// TimeDispatcher forwarding, and the simulator nodes kept in the tree library.
#include "timegeo/TimeDispatcher.h"

#include "platform/kernel/SynchronReceiverSimulator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Recorder : public TimeDispatcherFunction {
 public:
  void OnEpochTime(Gps_Time t) override { times.push_back(t); }
  std::vector<Gps_Time> times;
};

TEST(TimeDispatcher, ForwardsToTheRegisteredReceiver) {
  Recorder r;
  TimeDispatcher d;
  d.Register(&r, &TimeDispatcherFunction::OnEpochTime);
  d.NewTime(Gps_Time(2027, 12.5));
  d.NewTime(Gps_Time(2027, 13.5));
  ASSERT_EQ(r.times.size(), 2u);
  EXPECT_EQ(r.times[0].week, 2027);
  EXPECT_EQ(r.times[0].seconds, 12.5);
  EXPECT_EQ(r.times[1].seconds, 13.5);
}

TEST(TimeDispatcher, CallsNothingWithoutAFullRegistration) {
  Recorder r;
  TimeDispatcher none;
  none.NewTime(Gps_Time(1, 1.0));
  TimeDispatcher target_only;
  target_only.Register(&r, nullptr);
  target_only.NewTime(Gps_Time(1, 1.0));
  TimeDispatcher callback_only;
  callback_only.Register(nullptr, &TimeDispatcherFunction::OnEpochTime);
  callback_only.NewTime(Gps_Time(1, 1.0));
  EXPECT_TRUE(r.times.empty());
}

TEST(TimeDispatcher, RegisterReplacesAndCopiesShareTheRegistration) {
  Recorder first, second;
  TimeDispatcher d;
  d.Register(&first, &TimeDispatcherFunction::OnEpochTime);
  d.Register(&second, &TimeDispatcherFunction::OnEpochTime);
  const TimeDispatcher copy(d);
  TimeDispatcher assigned;
  assigned = d;
  d.NewTime(Gps_Time(5, 1.0));
  TimeDispatcher(copy).NewTime(Gps_Time(5, 2.0));
  assigned.NewTime(Gps_Time(5, 3.0));
  EXPECT_TRUE(first.times.empty());
  ASSERT_EQ(second.times.size(), 3u);
  EXPECT_EQ(second.times[2].seconds, 3.0);
}

// Simulator nodes on a tree of the test's own. A new simulator joins the
// kernel's registry; the helpers take it out before its key changes.
class Sim : public SynchronReceiverSimulator {
 public:
  void OnEpochTime(Gps_Time) override {}
  void OnReleaseTime(Gps_Time) override {}
};

void unlink_and_key(Sim& s, unsigned int key) {
  if (s.tree != nullptr) SynchronReceiverSimulator::RemoveNode(*s.tree, s);
  s.key = key;
}

void place(SynchronReceiverSimulator::Tree& tree, Sim& s, unsigned int key) {
  unlink_and_key(s, key);
  SynchronReceiverSimulator::InsertNode(tree, s);
}

std::vector<const SynchronReceiverSimulator::Node*> in_order(SynchronReceiverSimulator::Tree& t) {
  std::vector<const SynchronReceiverSimulator::Node*> nodes;
  for (auto* n = AVL_First(t); n != nullptr; n = AVL_WalkSuccInorder(t, n)) nodes.push_back(n);
  return nodes;
}

TEST(SimulatorNode, RemovingTheSecondOfThreeEqualKeysFindsItByIdentity) {
  SynchronReceiverSimulator::Tree tree;
  Sim a, b, c, other;
  place(tree, other, 3);
  place(tree, a, 7);
  place(tree, b, 7);
  place(tree, c, 7);
  ASSERT_EQ(tree.count, 4u);
  EXPECT_EQ(a.tree, &tree);

  EXPECT_TRUE(SynchronReceiverSimulator::RemoveNode(tree, b));
  EXPECT_EQ(b.tree, nullptr);
  const std::vector<const SynchronReceiverSimulator::Node*> expected = {&other, &a, &c};
  EXPECT_EQ(in_order(tree), expected);
  EXPECT_TRUE(AVL_Check(tree));
  // A second removal finds nothing.
  EXPECT_FALSE(SynchronReceiverSimulator::RemoveNode(tree, b));
  EXPECT_EQ(tree.count, 3u);
}

TEST(SimulatorNode, AssignmentReKeysWithinItsTree) {
  SynchronReceiverSimulator::Tree tree;
  Sim a, b, c;
  place(tree, a, 1);
  place(tree, b, 5);
  place(tree, c, 9);

  // The same key: nothing moves.
  Sim same;
  unlink_and_key(same, 1);
  a = same;
  std::vector<const SynchronReceiverSimulator::Node*> expected = {&a, &b, &c};
  EXPECT_EQ(in_order(tree), expected);

  // Another key: a leaves and comes back at its new place.
  Sim later;
  unlink_and_key(later, 12);
  a = later;
  EXPECT_EQ(a.key, 12u);
  EXPECT_EQ(a.tree, &tree);
  expected = {&b, &c, &a};
  EXPECT_EQ(in_order(tree), expected);
  EXPECT_TRUE(AVL_Check(tree));
}

TEST(SimulatorNode, CopyIsInNoTreeAndDestructionLeavesTheTree) {
  SynchronReceiverSimulator::Tree tree;
  Sim a;
  place(tree, a, 4);
  {
    Sim b;
    place(tree, b, 4);
    ASSERT_EQ(tree.count, 2u);
    {
      const Sim copy(a);  // key and tree field copied, not linked
      EXPECT_EQ(copy.key, 4u);
      EXPECT_EQ(copy.tree, &tree);
      EXPECT_EQ(tree.count, 2u);
    }  // destroying the copy must not take a out
    EXPECT_EQ(tree.count, 2u);
  }  // destroying b takes it out
  const std::vector<const SynchronReceiverSimulator::Node*> expected = {&a};
  EXPECT_EQ(in_order(tree), expected);
  EXPECT_TRUE(AVL_Check(tree));

  const std::size_t registered = SynchronReceiverSimulator::Registry().count;
  {
    Sim loose;
    unlink_and_key(loose, 4);
    EXPECT_EQ(loose.tree, nullptr);
  }  // a node in no tree touches no tree on destruction
  EXPECT_EQ(tree.count, 1u);
  EXPECT_EQ(SynchronReceiverSimulator::Registry().count, registered);
}

}  // namespace
