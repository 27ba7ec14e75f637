// CQXSimpleList: doubly linked list of untyped pointers; nodes on the bound
// allocator.
#include "support/CQXSimpleList.h"

#include <new>

namespace {

void FreeNodes(CQXSimpleList::Node* node) noexcept {
  while (node) {
    // The link has to be read before the node that holds it is freed.
    CQXSimpleList::Node* next = node->next;
    delete node;
    node = next;
  }
}

}  // namespace

// Frees the nodes alone. A virtual call from here would not reach a derived class, so a list that
// owns its values must free them in its own destructor.
CQXSimpleList::~CQXSimpleList() {
  FreeNodes(head_);
}

// Looks at the count and the two ends and does not walk the links, so a broken chain in the middle
// goes unnoticed.
bool CQXSimpleList::IsValid() const noexcept {
  if (count_ == 0) return head_ == nullptr && tail_ == nullptr;
  if (count_ < 0 || !head_ || !tail_) return false;
  return count_ != 1 || head_ == tail_;
}

void CQXSimpleList::RemoveAll() noexcept {
  FreeNodes(head_);
  head_ = nullptr;
  tail_ = nullptr;
  count_ = 0;
}

CQXSimpleList::Position CQXSimpleList::RemoveAt(Position position) noexcept {
  if (!position.node) return Position{this, nullptr};
  // Read before Remove frees the node. Remove itself would return the preceding node for a removed
  // tail, where this method returns the end position.
  Node* following = position.node->next;
  Remove(position.node);
  return Position{this, following};
}

CQXSimpleList::Node* CQXSimpleList::Remove(Node* node) noexcept {
  if (!node) return nullptr;
  return RemoveNode(node);
}

// A missing neighbour means the node was at that end, so head_ or tail_ moves instead of a link.
// Removing C from A, B, C returns B; removing a sole node empties both ends and returns null.
CQXSimpleList::Node* CQXSimpleList::RemoveNode(Node* node) noexcept {
  Node* prev = node->prev;
  Node* next = node->next;
  if (prev) {
    prev->next = next;
  } else {
    head_ = next;
  }
  if (next) {
    next->prev = prev;
  } else {
    tail_ = prev;
  }
  delete node;
  --count_;
  return next ? next : prev;
}

CQXSimpleList::Position CQXSimpleList::InsertBefore(Position position, void* value) noexcept {
  // A failed allocation gives a null node, which looks the same as the end position.
  return Position{this, InsertBefore(position.node, value)};
}

// The node is allocated before a link changes, so failure leaves the list as it was. In an empty
// list before is null and the new node becomes both head and tail.
CQXSimpleList::Node* CQXSimpleList::InsertBefore(Node* node, void* value) noexcept {
  Node* added = new (std::nothrow) Node;
  if (!added) return nullptr;
  added->value = value;
  Node* before = node ? node : head_;  // the node that will follow the new one
  added->next = before;
  added->prev = before ? before->prev : nullptr;
  if (added->prev) {
    added->prev->next = added;
  } else {
    head_ = added;
  }
  if (before) {
    before->prev = added;
  } else {
    tail_ = added;
  }
  ++count_;
  return added;
}

CQXSimpleList::Position CQXSimpleList::InsertAfter(Position position, void* value) noexcept {
  return Position{this, InsertAfter(position.node, value)};
}

CQXSimpleList::Node* CQXSimpleList::InsertAfter(Node* node, void* value) noexcept {
  Node* added = new (std::nothrow) Node;
  if (!added) return nullptr;
  added->value = value;
  Node* after = node ? node : tail_;  // the node that will precede the new one
  added->prev = after;
  added->next = after ? after->next : nullptr;
  if (added->next) {
    added->next->prev = added;
  } else {
    tail_ = added;
  }
  if (after) {
    after->next = added;
  } else {
    head_ = added;
  }
  ++count_;
  return added;
}

// The search includes from itself. To go on after a match pass its next, but not when that is
// null, since null starts again at the head.
CQXSimpleList::Node* CQXSimpleList::Find(void* value, Node* from) const noexcept {
  for (Node* node = from ? from : head_; node; node = node->next) {
    if (node->value == value) return node;
  }
  return nullptr;
}

void CQXSimpleList::Dump() const noexcept {}
