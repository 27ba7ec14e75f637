// CQXStringList: a CQXSimpleList owning CQXByteString values.
#include "support/CQXStringList.h"

#include <new>

namespace {

CQXByteString* StringOf(CQXSimpleList::Node* node) noexcept {
  return static_cast<CQXByteString*>(node->value);
}

unsigned char Fold(unsigned char c, bool caseSensitive) noexcept {
  return (!caseSensitive && c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Byte-wise comparison of two texts (bytes unsigned, a prefix sorts first),
// after ASCII capitals are made small when not case-sensitive. A missing
// value counts as the empty string.
int Compare(const void* left, const void* right, bool caseSensitive) noexcept {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(
      left ? static_cast<const CQXByteString*>(left)->Text() : "");
  const unsigned char* b = reinterpret_cast<const unsigned char*>(
      right ? static_cast<const CQXByteString*>(right)->Text() : "");
  // Both texts end in a zero byte, which is lower than any other. "ab" against "abc" compares zero
  // with 'c' and gives -1. A zero byte inside a text ends the comparison there.
  for (;; ++a, ++b) {
    unsigned char x = Fold(*a, caseSensitive);
    unsigned char y = Fold(*b, caseSensitive);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

}  // namespace

CQXStringList::~CQXStringList() {
  // The base destructor frees nodes only, so the strings have to go first.
  CQXStringList::RemoveAll();
}

void CQXStringList::RemoveAll() noexcept {
  for (Node* node = head_; node; node = node->next) {
    delete StringOf(node);
    node->value = nullptr;
  }
  // The base call frees the nodes, so it must follow the loop that still reads them.
  CQXSimpleList::RemoveAll();
}

CQXSimpleList::Position CQXStringList::RemoveAt(Position position) noexcept {
  if (!position.node) return Position{this, nullptr};
  return Position{this, Remove(position.node)};
}

CQXSimpleList::Node* CQXStringList::Remove(Node* node) noexcept {
  if (!node) return nullptr;
  // The name resolves to this class's RemoveNode, not the base's, so the string is deleted along
  // with the node.
  return RemoveNode(node);
}

CQXSimpleList::Node* CQXStringList::RemoveNode(Node* node) noexcept {
  delete StringOf(node);
  node->value = nullptr;
  return CQXSimpleList::RemoveNode(node);
}

// The copy shares the record of text, so no characters are duplicated. The list owns it once
// AddTail succeeds; until then it must be deleted here.
bool CQXStringList::AddString(const CQXByteString& text) noexcept {
  CQXByteString* copy = new (std::nothrow) CQXByteString(text);
  if (!copy) return false;
  if (!AddTail(copy)) {
    delete copy;
    return false;
  }
  return true;
}

// Exchanges values between nodes, so a Node pointer kept across the sort may hold another string
// afterwards. Equal texts can change order: ignoring case, "b", "B", "a" becomes "a", "B", "b".
void CQXStringList::Sort(bool caseSensitive, bool descending) noexcept {
  for (Node* node = head_; node; node = node->next) {
    Node* chosen = node;
    for (Node* other = node->next; other; other = other->next) {
      int order = Compare(other->value, chosen->value, caseSensitive);
      // The strict tests keep the earliest of equal candidates and avoid exchanging equal values.
      if (descending ? order > 0 : order < 0) chosen = other;
    }
    if (chosen != node) {
      void* value = node->value;
      node->value = chosen->value;
      chosen->value = value;
    }
  }
}
