// Out of memory in the containers: each allocation of an operation is made
// to fail in turn (the development host's operators inject the failure).
// The operation must report it, leave a consistent value and leak nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "devhost/testing/AllocationTorture.h"
#include "support/CQXByteString.h"
#include "support/CQXStringList.h"

namespace {

using devhost::testing::Torture;

// The containers are linked into this executable: its code counts as the
// plug-in's while the test runs.
class SupportAllocationFailure : public devhost::testing::AllocationFailureTest {};

bool Is(const CQXByteString& s, const char* text) {
  return std::strcmp(s.Text(), text) == 0;
}

TEST_F(SupportAllocationFailure, AppendToSharedCopy) {
  Torture t;
  t.Run([] {
    CQXByteString original("abc");  // empty when its own allocation failed
    char base[8], appended[16];
    std::snprintf(base, sizeof base, "%s", original.Text());
    std::snprintf(appended, sizeof appended, "%sdefghij", base);
    CQXByteString copy(original);
    bool ok = copy.Append("defghij");
    return Is(original, base) && (ok ? Is(copy, appended) : Is(copy, base));
  });
  Expect(t);
}

TEST_F(SupportAllocationFailure, FormatIntoSharedCopy) {
  Torture t;
  t.Run([] {
    CQXByteString original("old");  // empty when its own allocation failed
    char base[8];
    std::snprintf(base, sizeof base, "%s", original.Text());
    CQXByteString copy(original);
    bool ok = copy.Format("%d-%s", 12, "x");
    return Is(original, base) && (ok ? Is(copy, "12-x") : copy.BufferSize() == 0);
  });
  Expect(t);
}

TEST_F(SupportAllocationFailure, AssignAndConcatenate) {
  Torture t;
  t.Run([] {
    CQXByteString s("a");
    bool ok = s.Assign("a longer text");
    if (ok ? !Is(s, "a longer text") : s.BufferSize() != 0) return false;
    CQXByteString sum = CQXByteString("left") + "right";
    // Either part may be missing, but nothing else may appear.
    return Is(sum, "leftright") || Is(sum, "left") || Is(sum, "right") || Is(sum, "");
  });
  Expect(t);
}

TEST_F(SupportAllocationFailure, StringListAddAndSort) {
  Torture t;
  t.Run([] {
    CQXStringList list;
    int added = 0;
    for (const char* text : {"c", "a", "b"}) added += list.AddString(CQXByteString(text)) ? 1 : 0;
    list.Sort(true, false);
    if (!list.IsValid() || list.Count() != added) return false;
    for (CQXSimpleList::Node* n = list.Head(); n && n->next; n = n->next) {
      if (std::strcmp(CQXStringList::StringAt(n).Text(), CQXStringList::StringAt(n->next).Text()) >
          0)
        return false;
    }
    return true;
  });
  Expect(t);
}

}  // namespace
