// Out of memory while writing compact JSON text: each allocation fails in
// turn; the text is either complete or null, and nothing leaks.
#include <cstdio>
#include <cstring>

#include "cloud/JsonValues.h"
#include "devhost/testing/AllocationTorture.h"

namespace {

using devhost::testing::AllocationFailureTest;
using devhost::testing::Torture;

TEST_F(AllocationFailureTest, CompactTextIsWholeOrNull) {
  cJSON* data = cJSON_Parse("{\"city\":\"Paris\",\"n\":[1,2.5,{}],\"s\":\"\\u00e9\\u0001\"}");
  ASSERT_TRUE(data);
  Torture t;
  t.Run([&] {
    char* text = CompactJsonText(data);
    if (!text) return true;
    const bool whole =
        std::strcmp(text, "{\"city\":\"Paris\",\"n\":[1,2.500000,{}],\"s\":\"\xC3\xA9\\u0001\"}") ==
        0;
    delete[] text;
    return whole;
  });
  Expect(t);
  cJSON_Delete(data);
}

}  // namespace
