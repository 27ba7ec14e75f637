// CQXStringList: a CQXSimpleList whose values are owned CQXByteString
// objects, with a selection sort.
#pragma once

#include "support/CQXByteString.h"
#include "support/CQXSimpleList.h"

class CQXStringList : public CQXSimpleList {
 public:
  CQXStringList() noexcept = default;
  ~CQXStringList() override;

  void RemoveAll() noexcept override;
  // Removes through Remove and returns the position of the node Remove
  // returns (the preceding node when the tail went); the end position
  // removes nothing and returns the end position.
  Position RemoveAt(Position position) noexcept override;
  Node* Remove(Node* node) noexcept override;
  // Hides the base's non-virtual remove so that a removal through a
  // CQXStringList also frees the node's string.
  Node* RemoveNode(Node* node) noexcept;

  // Appends a copy of the text; false when memory ran out.
  bool AddString(const CQXByteString& text) noexcept;
  static const CQXByteString& StringAt(const Node* node) noexcept {
    return *static_cast<const CQXByteString*>(node->value);
  }

  // Selection sort of the values; the nodes stay where they are.
  void Sort(bool caseSensitive, bool descending) noexcept;
};
