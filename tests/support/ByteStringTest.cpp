// CQXByteString: sharing, growth, construction from bytes and formatting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/CQXByteString.h"

namespace {

TEST(ByteStringSharing, AppendToCopyLeavesOriginal) {
  CQXByteString original("abc");
  CQXByteString copy(original);
  // Checked before the append: without real sharing at this point, the test would say nothing
  // about separating a shared buffer on write.
  EXPECT_TRUE(copy.SharesStorageWith(original));

  ASSERT_TRUE(copy.Append("def"));
  EXPECT_STREQ(original.Text(), "abc");
  EXPECT_STREQ(copy.Text(), "abcdef");
  EXPECT_FALSE(copy.SharesStorageWith(original));
}

TEST(ByteStringSharing, AssignmentSharesAndSelfAssignmentKeepsText) {
  CQXByteString a("left");
  CQXByteString b("right");
  b = a;
  EXPECT_TRUE(b.SharesStorageWith(a));
  const CQXByteString& alias = b;
  // Self-assignment through another name. If it gave up a reference without taking one back, the
  // Release below could free the storage that a still uses.
  b = alias;
  EXPECT_STREQ(b.Text(), "left");
  // Gives up only b's share; b then reads as an empty text without storage.
  b.Release();
  EXPECT_STREQ(a.Text(), "left");
  EXPECT_STREQ(b.Text(), "");
  EXPECT_EQ(b.BufferSize(), 0);
}

TEST(ByteStringSharing, AssignToCopyLeavesOriginal) {
  CQXByteString original("first");
  CQXByteString copy(original);
  ASSERT_TRUE(copy.Assign("a longer second text"));
  EXPECT_STREQ(original.Text(), "first");
  EXPECT_STREQ(copy.Text(), "a longer second text");
  // Assign sizes the new buffer exactly, 20 characters and the zero, and does not apply the
  // doubling rule.
  EXPECT_EQ(copy.BufferSize(), copy.Length() + 1);
}

TEST(ByteStringGrowth, DefaultRuleDoublesUntilLargeEnough) {
  CQXByteString s("abc");
  // Construction also allocates exactly: three characters and the terminating zero.
  ASSERT_EQ(s.BufferSize(), 4);
  ASSERT_TRUE(s.Append("12345", 5));  // needs 9: 4 -> 8 -> 16
  EXPECT_EQ(s.BufferSize(), 16);
  EXPECT_STREQ(s.Text(), "abc12345");
  EXPECT_EQ(s.Length(), 8);
}

TEST(ByteStringGrowth, CustomRuleAnswerBelowNeedIsRaisedToNeed) {
  // The rule is given the current buffer size, 3 here, and answers 4. The append needs 2 + 5 + 1 =
  // 8, so the answer has to be raised or the copy would overrun the buffer.
  auto stingy = [](int32_t current, int32_t) -> int32_t { return current + 1; };
  CQXByteString s("ab", stingy);
  ASSERT_TRUE(s.Append("cdefg"));
  EXPECT_EQ(s.BufferSize(), 8);
  EXPECT_STREQ(s.Text(), "abcdefg");
}

// The source lies in the buffer being replaced, so the old storage must live until its bytes are
// copied. Both appends outgrow the buffer: 11 bytes where 21 are needed, then 22 where 41 are
// needed.
TEST(ByteStringGrowth, AppendingOwnTextSurvivesRegrowth) {
  CQXByteString s("0123456789");
  ASSERT_TRUE(s.Append(s.Text(), s.Length()));
  ASSERT_TRUE(s.Append(s));
  EXPECT_STREQ(s.Text(), "0123456789012345678901234567890123456789");
}

TEST(ByteStringConstruction, FromBytes) {
  // There is no zero at the end, so only the count keeps the constructor inside the array.
  const char bytes[] = {'a', 'b', '\0', 'c', 'd'};
  struct Case {
    const char* name;
    const void* bytes;
    int32_t count;
    const char* want;
    bool storage;
  } cases[] = {
      {"stops at zero byte", bytes, 5, "ab", true}, {"count cuts", bytes, 1, "a", true},
      {"count zero", bytes, 0, "", false},          {"null pointer", nullptr, 5, "", false},
      {"first byte zero", bytes + 2, 3, "", false},
  };
  for (const Case& c : cases) {
    CQXByteString s(c.bytes, c.count);
    EXPECT_STREQ(s.Text(), c.want) << c.name;
    EXPECT_EQ(s.Length(), static_cast<int32_t>(std::strlen(c.want))) << c.name;
    // Storage exists only when at least one character was taken.
    EXPECT_EQ(s.BufferSize() != 0, c.storage) << c.name;
  }
}

TEST(ByteStringConstruction, EmptyAndNullTextHaveNoStorage) {
  CQXByteString empty("");
  // The cast selects the constructor that takes a text.
  CQXByteString null(static_cast<const char*>(nullptr));
  CQXByteString appended;
  appended.Append("");
  // Appending the zero character adds nothing, so it must not allocate either.
  appended.Append('\0');
  for (const CQXByteString* s : {&empty, &null, &appended}) {
    EXPECT_EQ(s->BufferSize(), 0);
    EXPECT_STREQ(s->Text(), "");
  }
}

TEST(ByteStringConcatenation, LeftOperandIsUnchanged) {
  CQXByteString left("ab");
  // Covers a text, a single character and another string as the right operand.
  CQXByteString sum = left + "cd" + 'e' + CQXByteString("f");
  EXPECT_STREQ(sum.Text(), "abcdef");
  EXPECT_STREQ(left.Text(), "ab");
}

TEST(ByteStringFormat, Results) {
  CQXByteString s;
  s.Format("%s=%d", "lat", 5);
  EXPECT_EQ(std::string(s.Text()), "lat=5");
  EXPECT_EQ(s.BufferSize(), 6) << "compacted to length + 1";

  // The width pads the number to 300 characters: 299 spaces and the 7.
  s.Format("%300d", 7);  // longer than the 129 spare bytes
  EXPECT_EQ(s.Length(), 300);
  EXPECT_EQ(std::string(s.Text()), std::string(299, ' ') + "7");

  s.Format("%.12lf|%lld|%x", 1.5, -3LL, 255u);
  EXPECT_STREQ(s.Text(), "1.500000000000|-3|ff");
}

TEST(ByteStringFormat, EmptyResultLeavesNoStorage) {
  CQXByteString fresh;
  CQXByteString used("old text");
  // The second string starts with storage, which an empty result must drop as well.
  for (CQXByteString* s : {&fresh, &used}) {
    EXPECT_TRUE(s->Format("%s", ""));
    EXPECT_EQ(s->BufferSize(), 0);
    EXPECT_STREQ(s->Text(), "");
  }
}

TEST(ByteStringFormat, IntoCopyLeavesOtherCopies) {
  CQXByteString original("keep me");
  CQXByteString copy(original);
  ASSERT_TRUE(copy.Format("%d", 42));
  EXPECT_STREQ(original.Text(), "keep me");
  EXPECT_STREQ(copy.Text(), "42");
}

TEST(ByteStringFormat, ArgumentMayBeOwnText) {
  CQXByteString s("abc");
  // Both arguments point into the string being replaced, so the result must be complete before the
  // old text is released.
  ASSERT_TRUE(s.Format("%s-%s", s.Text(), s.Text()));
  EXPECT_STREQ(s.Text(), "abc-abc");
}

TEST(ByteStringFormat, AppendFormatAppends) {
  CQXByteString s("x");
  ASSERT_TRUE(s.AppendFormat("&%s=%u", "n", 3u));
  EXPECT_STREQ(s.Text(), "x&n=3");
}

TEST(ByteStringCompact, ShrinksOrDropsStorage) {
  CQXByteString s("abc");
  // Nine characters and the zero need 10 bytes, so the buffer doubles from 4 to 8 to 16; Compact
  // then cuts it to 10.
  s.Append("defghi");  // buffer 16
  s.Compact();
  EXPECT_EQ(s.BufferSize(), 10);
  EXPECT_STREQ(s.Text(), "abcdefghi");

  CQXByteString e("abc");
  e.Assign("");
  EXPECT_EQ(e.BufferSize(), 4) << "assigning empty keeps the record";
  // With no characters left, Compact drops the storage altogether instead of shrinking it to one
  // byte.
  e.Compact();
  EXPECT_EQ(e.BufferSize(), 0);
}

}  // namespace
