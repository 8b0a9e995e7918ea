// The tree library: order and balance under random inserts and removals
// (checked against std::multimap), stable order of equal keys, and the
// kernel's simulator nodes kept in such a tree.
#include "platform/kernel/SynchronReceiverSimulator.h"
#include "platform/tree/AVL.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// Puts the tree through its operations with Item nodes checked against a multimap, then repeats
// insertion and removal with the kernel's simulator nodes, both in a tree of the test's own and in
// the shared registry. The nodes are linked in place and compared by address, so their storage
// must not move while they are in a tree. An Item's key is filled in by the insertion; the test
// sets only id, which tells equal keys apart.
struct Item : AVL_StableNode<unsigned> {
  int id = 0;
};

// The tree's in-order (key, id) sequence.
std::vector<std::pair<unsigned, int>> in_order(AVL_Tree<unsigned>& t) {
  std::vector<std::pair<unsigned, int>> out;
  // The downcast holds only for trees whose nodes are all Items, so this must not be given a tree
  // of simulator nodes.
  for (auto* n = AVL_First(t); n; n = AVL_WalkSuccInorder(t, n)) out.emplace_back(n->key, static_cast<Item*>(n)->id);
  return out;
}

// Counts levels of nodes: 0 for an empty tree, 10 for a full one of 1023.
int height(const AVL_Tree<unsigned>& t) { return t.root ? t.root->avl_height : 0; }

TEST(AvlTree, RandomInsertsAndRemovalsMatchAMultimap) {
  // The fixed seed gives the same steps on every run, so the step number in a failure message can
  // be reached again.
  std::mt19937 rng(42);
  constexpr int kItems = 600;
  std::vector<Item> items(kItems);
  // Mirrors membership: a picked item is inserted if it is out and removed if it is in, which
  // settles at about half of the 600 linked.
  std::vector<bool> linked(kItems, false);
  AVL_Tree<unsigned> tree;
  std::multimap<unsigned, int> model;  // insertion order within a key, like the tree
  for (int step = 0; step < 6000; ++step) {
    const auto i = static_cast<std::size_t>(rng() % kItems);
    if (!linked[i]) {
      const auto key = static_cast<unsigned>(rng() % 40);  // many equal keys
      // The step is a fresh id for each insertion, so an item that comes back under the same key
      // is not mistaken for its earlier entry.
      items[i].id = step;
      ASSERT_EQ(AVL_InsertStabil(tree, &key, &items[i]), &items[i]);
      model.emplace(key, step);
      linked[i] = true;
    } else {
      // Find it the way a node finds itself: first of its key, then by identity.
      auto* pos = AVL_MakeFirstKey(tree, &items[i].key);
      while (pos && pos != &items[i]) pos = AVL_WalkSuccInorder(tree, pos);
      ASSERT_EQ(pos, &items[i]);
      ASSERT_EQ(AVL_GetPfad(tree, pos), &items[i]);
      auto range = model.equal_range(items[i].key);
      for (auto it = range.first; it != range.second; ++it)
        if (it->second == items[i].id) {
          // erase invalidates the iterator, so the loop has to end here.
          model.erase(it);
          break;
        }
      linked[i] = false;
    }
    ASSERT_TRUE(AVL_Check(tree)) << "step " << step;
    // The full comparison walks the whole tree, so it runs only on every 97th step.
    if (step % 97 == 0) {
      std::vector<std::pair<unsigned, int>> want(model.begin(), model.end());
      ASSERT_EQ(in_order(tree), want) << "step " << step;
      // Balanced: height at most 1.44 log2(n + 2).
      const double bound = 1.45 * std::log2(static_cast<double>(tree.count) + 2.0) + 1.0;
      // With 300 nodes the bound is about 12.9, so 12 levels pass and 13 fail.
      ASSERT_LE(height(tree), bound) << tree.count;
    }
  }
  EXPECT_EQ(tree.count, model.size());
}

TEST(AvlTree, SortedInsertsStayBalanced) {
  // 1023 is 2^10 - 1, exactly ten full levels; without rebalancing, ascending keys would make a
  // chain 1023 deep.
  std::vector<Item> items(1023);
  AVL_Tree<unsigned> tree;
  for (unsigned i = 0; i < items.size(); ++i) AVL_InsertStabil(tree, &i, &items[i]);
  EXPECT_TRUE(AVL_Check(tree));
  EXPECT_EQ(height(tree), 10);
}

TEST(AvlTree, FirstKeySuccessorAndEdges) {
  std::vector<Item> items(5);
  const unsigned keys[] = {10, 20, 20, 20, 30};
  AVL_Tree<unsigned> tree;
  for (std::size_t i = 0; i < 5; ++i) {
    items[i].id = static_cast<int>(i);
    AVL_InsertStabil(tree, &keys[i], &items[i]);
  }
  const unsigned k20 = 20, k15 = 15, k31 = 31;
  EXPECT_EQ(AVL_MakeFirstKey(tree, &k20), &items[1]);  // the first inserted of the equal keys
  // The search also leaves the tree's current position on the node it found.
  EXPECT_EQ(tree.current, &items[1]);
  EXPECT_EQ(AVL_MakeFirstKey(tree, &k15), &items[1]);  // next greater key
  EXPECT_EQ(AVL_MakeFirstKey(tree, &k31), nullptr);
  EXPECT_EQ(AVL_WalkSuccInorder(tree, &items[4]), nullptr);
  EXPECT_EQ(AVL_WalkSuccInorder<unsigned>(tree, nullptr), nullptr);
  EXPECT_EQ(AVL_GetPfad<unsigned>(tree, nullptr), nullptr);
  EXPECT_EQ(AVL_InsertStabil(tree, &k20, &items[2]), nullptr);  // already linked
  EXPECT_EQ(AVL_InsertStabil(tree, &k20, static_cast<AVL_StableNode<unsigned>*>(nullptr)), nullptr);
  // Taking out the middle equal key keeps the other two in order.
  EXPECT_EQ(AVL_GetPfad(tree, &items[2]), &items[2]);
  // Removal moves the current position to the successor, here the last of the three 20s.
  EXPECT_EQ(tree.current, &items[3]);
  EXPECT_EQ(AVL_GetPfad(tree, &items[2]), nullptr);  // no longer in the tree
  EXPECT_EQ(in_order(tree), (std::vector<std::pair<unsigned, int>>{{10, 0}, {20, 1}, {20, 3}, {30, 4}}));
  EXPECT_TRUE(AVL_Check(tree));
}

// ------------------------------------------------------------ simulator nodes

class Sim : public SynchronReceiverSimulator {
 public:
  void OnEpochTime(Gps_Time) override {}
  void OnReleaseTime(Gps_Time t) override { released.push_back(t.seconds); }
  std::vector<double> released;
};

// Compares addresses only and never reads through node.
bool in_tree(AVL_Tree<unsigned>& tree, const AVL_StableNode<unsigned>* node) {
  for (auto* n = AVL_First(tree); n; n = AVL_WalkSuccInorder(tree, n))
    if (n == node) return true;
  return false;
}

TEST(SimulatorNode, ConstructionRegistersAndDestructionRemoves) {
  auto& registry = SynchronReceiverSimulator::Registry();
  // The registry is shared by the whole program, so counts are taken relative to what it already
  // holds.
  const std::size_t before = registry.count;
  auto a = std::make_unique<Sim>();
  auto b = std::make_unique<Sim>();
  EXPECT_EQ(registry.count, before + 2);
  EXPECT_EQ(a->tree, &registry);
  EXPECT_LT(a->key, b->key);  // construction order
  // One call reaches every registered node; the 5.0 arrives as the seconds of the time.
  SynchronReceiverSimulator::ReleaseAll(Gps_Time(1, 5.0));
  EXPECT_EQ(a->released, std::vector<double>{5.0});
  EXPECT_EQ(b->released, std::vector<double>{5.0});
  a.reset();
  EXPECT_EQ(registry.count, before + 1);
  EXPECT_FALSE(in_tree(registry, a.get()));
  b.reset();
  EXPECT_EQ(registry.count, before);
  EXPECT_TRUE(AVL_Check(registry));
}

TEST(SimulatorNode, OfThreeEqualKeysTheMiddleIsRemovedByIdentity) {
  // Declared before the nodes so that it outlives them: a and c are still linked when they are
  // destroyed.
  AVL_Tree<unsigned> tree;
  Sim a, b, c;
  for (Sim* s : {&a, &b, &c}) {
    SynchronReceiverSimulator::RemoveNode(*s->tree, *s);  // out of the registry
    // The key decides the node's place, so it is changed only while the node is in no tree.
    s->key = 7;
    SynchronReceiverSimulator::InsertNode(tree, *s);
  }
  EXPECT_TRUE(SynchronReceiverSimulator::RemoveNode(tree, b));
  // Removal clears the node's tree, and a second removal answers false and leaves the count alone.
  EXPECT_EQ(b.tree, nullptr);
  EXPECT_TRUE(in_tree(tree, &a));
  EXPECT_TRUE(in_tree(tree, &c));
  EXPECT_FALSE(SynchronReceiverSimulator::RemoveNode(tree, b));
  EXPECT_EQ(tree.count, 2u);
}

TEST(SimulatorNode, AssignmentReKeysWithinItsTree) {
  auto& registry = SynchronReceiverSimulator::Registry();
  Sim a, b;
  const unsigned key_b = b.key;
  Sim& self = a;
  a = self;  // self: nothing
  // The key changes but the tree does not: a has to move to the place of its new key.
  a = b;     // takes b's key, stays registered once
  EXPECT_EQ(a.key, key_b);
  EXPECT_EQ(a.tree, &registry);
  EXPECT_TRUE(in_tree(registry, &a));
  EXPECT_TRUE(AVL_Check(registry));
  const std::size_t count = registry.count;
  a = b;  // equal keys: nothing happens
  EXPECT_EQ(registry.count, count);
  EXPECT_TRUE(in_tree(registry, &a));
}

TEST(SimulatorNode, CopyIsInNoTreeAndItsDestructionTouchesNothing) {
  auto& registry = SynchronReceiverSimulator::Registry();
  Sim original;
  const std::size_t count = registry.count;
  {
    Sim copy(original);
    EXPECT_EQ(copy.key, original.key);
    // The copy names the registry as its tree without being linked there, so a tree pointer alone
    // does not prove membership.
    EXPECT_EQ(copy.tree, original.tree);
    EXPECT_FALSE(in_tree(registry, &copy));
    EXPECT_EQ(registry.count, count);
  }
  // The copy is gone by now; its destructor must not have taken out the original, which has the
  // same key.
  EXPECT_EQ(registry.count, count);
  EXPECT_TRUE(in_tree(registry, &original));
}

}  // namespace
