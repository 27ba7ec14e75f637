// CQXSimpleList: a doubly linked list of untyped pointers. The list owns its
// nodes, not the values.
#pragma once

#include <cstdint>

class CQXSimpleList {
 public:
  struct Node {
    Node* prev;
    Node* next;
    void* value;
  };
  // A position is the pair (list, node); a null node is the end position.
  struct Position {
    CQXSimpleList* list;
    Node* node;
  };

  CQXSimpleList() noexcept = default;
  CQXSimpleList(const CQXSimpleList&) = delete;
  CQXSimpleList& operator=(const CQXSimpleList&) = delete;

  // [0] Frees every node (not the values).
  virtual ~CQXSimpleList();
  // [1] Head, tail and count agree.
  virtual bool IsValid() const noexcept;
  // [2]
  virtual void RemoveAll() noexcept;
  // [3] Returns the position of the node that followed; the end position
  // removes nothing.
  virtual Position RemoveAt(Position position) noexcept;
  // [4] Null: nothing. Returns the following node, or the preceding one when
  // the removed node was the last.
  virtual Node* Remove(Node* node) noexcept;
  // [5] As [6] with the position's node (the end position: at the head).
  virtual Position InsertBefore(Position position, void* value) noexcept;
  // [6] Null node: at the head. Null when no node can be allocated.
  virtual Node* InsertBefore(Node* node, void* value) noexcept;
  // [7] As [8] with the position's node (the end position: at the tail).
  virtual Position InsertAfter(Position position, void* value) noexcept;
  // [8] Null node: at the tail. Null when no node can be allocated.
  virtual Node* InsertAfter(Node* node, void* value) noexcept;
  // [9] Pointer equality from a node onward (null: from the head).
  virtual Node* Find(void* value, Node* from = nullptr) const noexcept;
  // [10] Diagnostic hook; does nothing.
  virtual void Dump() const noexcept;

  // Same result as Remove, without the null test.
  Node* RemoveNode(Node* node) noexcept;

  // Appends at the tail; null when no node can be allocated.
  Node* AddTail(void* value) noexcept { return InsertAfter(static_cast<Node*>(nullptr), value); }

  int32_t Count() const noexcept { return count_; }
  bool IsEmpty() const noexcept { return count_ == 0; }
  Node* Head() const noexcept { return head_; }
  Node* Tail() const noexcept { return tail_; }

 protected:
  int32_t count_ = 0;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};
