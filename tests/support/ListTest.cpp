// CQXSimpleList and CQXStringList: removal results, the end position, sort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CQXSimpleList.h"
#include "support/CQXStringList.h"

namespace {

// The lists store the addresses of these elements, and Find looks for an address, not for an equal
// number. Each element holds its own index, so an expected order can be written as plain numbers.
int values[4] = {0, 1, 2, 3};

// A list holding &values[0..n-1].
void Fill(CQXSimpleList& list, int n) {
  // The ASSERT leaves only this helper, not the test that called it. At most four elements are
  // available.
  for (int i = 0; i < n; ++i) ASSERT_NE(list.AddTail(&values[i]), nullptr);
}

// Reads the list along both directions of links and reports a disagreement, so each test that uses
// it also checks the prev links.
std::vector<int> Contents(const CQXSimpleList& list) {
  std::vector<int> out;
  for (CQXSimpleList::Node* n = list.Head(); n; n = n->next)
    out.push_back(*static_cast<int*>(n->value));
  // Walks from the tail and inserts at the front, which brings the values back into forward order.
  std::vector<int> back;
  for (CQXSimpleList::Node* n = list.Tail(); n; n = n->prev)
    back.insert(back.begin(), *static_cast<int*>(n->value));
  EXPECT_EQ(out, back) << "forward and backward links disagree";
  return out;
}

// Remove returns the node after the removed one, the node before it when the tail was removed, and
// null when the list becomes empty.
TEST(SimpleListRemove, ReturnsFollowingOrPreceding) {
  struct Case {
    const char* name;
    int size;
    int remove;    // index of the node removed
    int returned;  // value of the returned node, -1 for null
    std::vector<int> left;
  } cases[] = {
      {"head", 3, 0, 1, {1, 2}},
      {"middle", 3, 1, 2, {0, 2}},
      {"tail returns the node before", 3, 2, 1, {0, 1}},
      {"only node", 1, 0, -1, {}},
  };
  for (const Case& c : cases) {
    CQXSimpleList list;
    Fill(list, c.size);
    CQXSimpleList::Node* node = list.Find(&values[c.remove]);
    ASSERT_NE(node, nullptr) << c.name;
    CQXSimpleList::Node* got = list.Remove(node);
    // No element holds -1, so it can stand for null without ambiguity.
    EXPECT_EQ(got ? *static_cast<int*>(got->value) : -1, c.returned) << c.name;
    EXPECT_EQ(Contents(list), c.left) << c.name;
    EXPECT_EQ(list.Count(), static_cast<int32_t>(c.left.size())) << c.name;
    EXPECT_TRUE(list.IsValid()) << c.name;
  }
  CQXSimpleList list;
  // Removing null is allowed and returns null.
  EXPECT_EQ(list.Remove(nullptr), nullptr);
}

TEST(SimpleListRemove, RemoveAtReturnsFollowingPosition) {
  CQXSimpleList list;
  Fill(list, 2);
  CQXSimpleList::Position pos = list.RemoveAt({&list, list.Head()});
  EXPECT_EQ(pos.node, list.Head());
  // Uses the position returned by the first removal, which must therefore refer to a node still in
  // the list. Removing that last node gives a null position.
  pos = list.RemoveAt(pos);
  EXPECT_EQ(pos.node, nullptr);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
}

TEST(SimpleListInsert, NullNodeMeansHeadOrTail) {
  CQXSimpleList list;
  // The casts select the overload that takes a node. The order develops as 1, then 1 2, then 0 1
  // 2, and the insertion after the head gives 0 3 1 2.
  list.InsertBefore(static_cast<CQXSimpleList::Node*>(nullptr), &values[1]);
  list.InsertAfter(static_cast<CQXSimpleList::Node*>(nullptr), &values[2]);
  list.InsertBefore(static_cast<CQXSimpleList::Node*>(nullptr), &values[0]);
  list.InsertAfter(list.Head(), &values[3]);
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 3, 1, 2}));
  EXPECT_TRUE(list.IsValid());
}

TEST(SimpleListFind, StartsAtTheGivenNode) {
  CQXSimpleList list;
  list.AddTail(&values[1]);
  list.AddTail(&values[2]);
  list.AddTail(&values[1]);
  CQXSimpleList::Node* first = list.Find(&values[1]);
  EXPECT_EQ(first, list.Head());
  // The search includes the node it starts from, so finding the second occurrence means starting
  // one node further on.
  EXPECT_EQ(list.Find(&values[1], first->next), list.Tail());
  EXPECT_EQ(list.Find(&values[3]), nullptr);
}

// A string list built from texts.
void FillStrings(CQXStringList& list, std::initializer_list<const char*> texts) {
  // The string passed in is a temporary, so the list must keep a string of its own. As in Fill, a
  // failed ASSERT leaves only the helper.
  for (const char* t : texts) ASSERT_TRUE(list.AddString(CQXByteString(t)));
}

// Copies the texts out, so the result does not depend on the list afterwards.
std::vector<std::string> Strings(const CQXStringList& list) {
  std::vector<std::string> out;
  for (CQXSimpleList::Node* n = list.Head(); n; n = n->next)
    out.push_back(CQXStringList::StringAt(n).Text());
  return out;
}

TEST(StringListRemove, RemoveAtEndPositionRemovesNothing) {
  CQXStringList list;
  FillStrings(list, {"a", "b"});
  // A position with a null node is the end; removing there changes nothing and returns the end
  // again.
  CQXSimpleList::Position pos = list.RemoveAt({&list, nullptr});
  EXPECT_EQ(pos.node, nullptr);
  EXPECT_EQ(list.Count(), 2);
}

TEST(StringListRemove, RemoveAtTailReturnsThePrecedingNode) {
  CQXStringList list;
  FillStrings(list, {"a", "b"});
  // At the tail the returned position goes back to the preceding node, not to the end. A loop that
  // removes while walking forward would meet that node a second time.
  CQXSimpleList::Position pos = list.RemoveAt({&list, list.Tail()});
  EXPECT_EQ(pos.node, list.Head());
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"a"}));
}

TEST(StringListRemove, EveryRemovalFreesTheString) {
  // Leaks show up under the sanitizer build.
  CQXStringList list;
  FillStrings(list, {"a", "b", "c", "d", "e"});
  list.Remove(list.Head());
  list.RemoveNode(list.Head());
  list.RemoveAt({&list, list.Head()});
  // Removes through a reference to the base class: the string must be freed even when the caller
  // knows only CQXSimpleList.
  CQXSimpleList& base = list;
  base.Remove(base.Head());
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"e"}));
  list.RemoveAll();
  EXPECT_TRUE(list.IsValid());
  // Strings still in the list must be freed by its destructor; the sanitizer build would report
  // them otherwise.
  FillStrings(list, {"left for the destructor"});
}

// Equal texts do not keep their input order: without case, b B a becomes a B b, as exchanging the
// first b with a gives. Descending, a B b becomes B b a in the same way. Bytes compare unsigned,
// so 0xC3 comes after z.
TEST(StringListSort, Orders) {
  struct Case {
    const char* name;
    bool caseSensitive;
    bool descending;
    std::vector<const char*> in;
    std::vector<std::string> want;
  } cases[] = {
      {"empty string first", true, false, {"b=1", "a=2", ""}, {"", "a=2", "b=1"}},
      {"capitals before small letters", true, false, {"b", "B", "a"}, {"B", "a", "b"}},
      {"case-insensitive keeps the earlier of equals",
       false,
       false,
       {"b", "B", "a"},
       {"a", "B", "b"}},
      {"prefix first", true, false, {"abc", "ab"}, {"ab", "abc"}},
      {"bytes unsigned", true, false, {"\xC3\xA9", "z"}, {"z", "\xC3\xA9"}},
      {"descending", true, true, {"a", "", "c", "b"}, {"c", "b", "a", ""}},
      {"descending case-insensitive", false, true, {"a", "B", "b"}, {"B", "b", "a"}},
  };
  for (const Case& c : cases) {
    CQXStringList list;
    // Added in input order, because the result for equal texts depends on where they start.
    for (const char* t : c.in) ASSERT_TRUE(list.AddString(CQXByteString(t)));
    list.Sort(c.caseSensitive, c.descending);
    EXPECT_EQ(Strings(list), c.want) << c.name;
  }
}

}  // namespace
