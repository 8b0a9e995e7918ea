// The tree library: a height-balanced binary search tree of intrusive nodes
// that allows equal keys and keeps them in insertion order ("stable").
//
// A position is a node pointer (null: no node). The tree keeps one current
// position, which the walking operations update. Nodes are not owned by the
// tree; a node must not be destroyed while it is linked into a tree.
//
//   AVL_InsertStabil(tree, &n.key, &n)   insert n after every node of equal key
//   AVL_MakeFirstKey(tree, &key)         position of the first node whose key is
//                                        not less than key (null: none)
//   AVL_WalkSuccInorder(tree, pos)       position of the in-order successor
//   AVL_GetPfad(tree, pos)               take the node at pos out of the tree
#pragma once

#include <cstddef>

template <class K>
struct AVL_Tree;

template <class K>
class AVL_StableNode {
 public:
  K key{};
  AVL_Tree<K>* tree = nullptr;  // the tree that holds the node; null when it is in none

  // Linkage, maintained by the tree operations only.
  AVL_StableNode* avl_left = nullptr;
  AVL_StableNode* avl_right = nullptr;
  AVL_StableNode* avl_parent = nullptr;
  int avl_height = 0;  // 0 when unlinked, 1 for a leaf

  AVL_StableNode() = default;
  explicit AVL_StableNode(const K& k) : key(k) {}

  void ClearLinkage() {
    avl_left = avl_right = avl_parent = nullptr;
    avl_height = 0;
  }
};

template <class K>
struct AVL_Tree {
  AVL_StableNode<K>* root = nullptr;
  AVL_StableNode<K>* current = nullptr;  // current position
  std::size_t count = 0;
};

namespace avl_detail {

template <class K>
int height(const AVL_StableNode<K>* n) {
  return n ? n->avl_height : 0;
}

template <class K>
void update(AVL_StableNode<K>* n) {
  const int l = height(n->avl_left), r = height(n->avl_right);
  n->avl_height = (l > r ? l : r) + 1;
}

// Replaces child `from` of parent (or the root) by `to`.
template <class K>
void replace_child(AVL_Tree<K>& t, AVL_StableNode<K>* parent, AVL_StableNode<K>* from, AVL_StableNode<K>* to) {
  if (!parent)
    t.root = to;
  else if (parent->avl_left == from)
    parent->avl_left = to;
  else
    parent->avl_right = to;
  if (to) to->avl_parent = parent;
}

template <class K>
AVL_StableNode<K>* rotate_left(AVL_Tree<K>& t, AVL_StableNode<K>* x) {
  AVL_StableNode<K>* y = x->avl_right;
  replace_child(t, x->avl_parent, x, y);
  x->avl_right = y->avl_left;
  if (x->avl_right) x->avl_right->avl_parent = x;
  y->avl_left = x;
  x->avl_parent = y;
  update(x);
  update(y);
  return y;
}

template <class K>
AVL_StableNode<K>* rotate_right(AVL_Tree<K>& t, AVL_StableNode<K>* x) {
  AVL_StableNode<K>* y = x->avl_left;
  replace_child(t, x->avl_parent, x, y);
  x->avl_left = y->avl_right;
  if (x->avl_left) x->avl_left->avl_parent = x;
  y->avl_right = x;
  x->avl_parent = y;
  update(x);
  update(y);
  return y;
}

// Restores heights and balance from n up to the root.
template <class K>
void rebalance_up(AVL_Tree<K>& t, AVL_StableNode<K>* n) {
  while (n) {
    update(n);
    const int b = height(n->avl_left) - height(n->avl_right);
    if (b > 1) {
      if (height(n->avl_left->avl_left) < height(n->avl_left->avl_right)) rotate_left(t, n->avl_left);
      n = rotate_right(t, n);
    } else if (b < -1) {
      if (height(n->avl_right->avl_right) < height(n->avl_right->avl_left)) rotate_right(t, n->avl_right);
      n = rotate_left(t, n);
    }
    n = n->avl_parent;
  }
}

template <class K>
AVL_StableNode<K>* leftmost(AVL_StableNode<K>* n) {
  while (n && n->avl_left) n = n->avl_left;
  return n;
}

}  // namespace avl_detail

// Inserts node with *key (which becomes node->key) after every node of an
// equal key. Returns the node, or null when node is null or already linked.
template <class K>
AVL_StableNode<K>* AVL_InsertStabil(AVL_Tree<K>& t, const K* key, AVL_StableNode<K>* node) {
  if (!node || !key || node->avl_height != 0 || t.root == node) return nullptr;
  const K k = *key;
  node->key = k;
  node->ClearLinkage();
  node->avl_height = 1;
  AVL_StableNode<K>* parent = nullptr;
  AVL_StableNode<K>* cur = t.root;
  bool left = false;
  while (cur) {
    parent = cur;
    left = k < cur->key;  // equal keys go right: after the existing ones
    cur = left ? cur->avl_left : cur->avl_right;
  }
  node->avl_parent = parent;
  if (!parent)
    t.root = node;
  else if (left)
    parent->avl_left = node;
  else
    parent->avl_right = node;
  ++t.count;
  avl_detail::rebalance_up(t, parent);
  return node;
}

// Position of the first node (in order) whose key is not less than *key.
template <class K>
AVL_StableNode<K>* AVL_MakeFirstKey(AVL_Tree<K>& t, const K* key) {
  AVL_StableNode<K>* best = nullptr;
  if (key) {
    AVL_StableNode<K>* cur = t.root;
    while (cur) {
      if (cur->key < *key) {
        cur = cur->avl_right;
      } else {
        best = cur;
        cur = cur->avl_left;
      }
    }
  }
  t.current = best;
  return best;
}

// Position of the in-order successor of pos (null at the end or for null).
template <class K>
AVL_StableNode<K>* AVL_WalkSuccInorder(AVL_Tree<K>& t, AVL_StableNode<K>* pos) {
  AVL_StableNode<K>* next = nullptr;
  if (pos) {
    if (pos->avl_right) {
      next = avl_detail::leftmost(pos->avl_right);
    } else {
      AVL_StableNode<K>* child = pos;
      next = pos->avl_parent;
      while (next && next->avl_right == child) {
        child = next;
        next = next->avl_parent;
      }
    }
  }
  t.current = next;
  return next;
}

// The first node in order (null for an empty tree); sets the current position.
template <class K>
AVL_StableNode<K>* AVL_First(AVL_Tree<K>& t) {
  t.current = avl_detail::leftmost(t.root);
  return t.current;
}

// Takes the node at pos out of the tree and returns it (null for null). The
// current position becomes the removed node's successor.
template <class K>
AVL_StableNode<K>* AVL_GetPfad(AVL_Tree<K>& t, AVL_StableNode<K>* pos) {
  if (!pos || pos->avl_height == 0) return nullptr;
  AVL_StableNode<K>* succ = AVL_WalkSuccInorder(t, pos);
  AVL_StableNode<K>* fix_from;
  if (pos->avl_left && pos->avl_right) {
    // Put the successor (leftmost of the right subtree) in pos's place: the
    // in-order sequence, equal keys included, stays as it was.
    AVL_StableNode<K>* s = succ;
    if (s->avl_parent != pos) {
      fix_from = s->avl_parent;
      avl_detail::replace_child(t, s->avl_parent, s, s->avl_right);
      s->avl_right = pos->avl_right;
      s->avl_right->avl_parent = s;
    } else {
      fix_from = s;
    }
    avl_detail::replace_child(t, pos->avl_parent, pos, s);
    s->avl_left = pos->avl_left;
    s->avl_left->avl_parent = s;
  } else {
    AVL_StableNode<K>* child = pos->avl_left ? pos->avl_left : pos->avl_right;
    fix_from = pos->avl_parent;
    avl_detail::replace_child(t, pos->avl_parent, pos, child);
  }
  avl_detail::rebalance_up(t, fix_from);
  pos->ClearLinkage();
  --t.count;
  t.current = succ;
  return pos;
}

// Checks order, parent links, heights, balance and count; true when sound.
template <class K>
bool AVL_Check(const AVL_Tree<K>& t) {
  struct Walker {
    std::size_t seen = 0;
    bool ok = true;
    int check(const AVL_StableNode<K>* n, const AVL_StableNode<K>* parent) {
      if (!n) return 0;
      if (n->avl_parent != parent) ok = false;
      if (n->avl_left && n->key < n->avl_left->key) ok = false;
      if (n->avl_right && n->avl_right->key < n->key) ok = false;
      const int l = check(n->avl_left, n);
      const int r = check(n->avl_right, n);
      const int h = (l > r ? l : r) + 1;
      if (h != n->avl_height || l - r > 1 || r - l > 1) ok = false;
      ++seen;
      return h;
    }
  } w;
  w.check(t.root, nullptr);
  return w.ok && w.seen == t.count;
}
