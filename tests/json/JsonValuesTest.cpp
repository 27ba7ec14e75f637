// Values and JSON: the compact text of nested values (numbers, escapes,
// the UTF-8 check), the reply map, the property-list copy and header
// strings, against the development host's value objects.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "cloud/JsonValues.h"
#include "devhost/ByteBuffer.h"
#include "devhost/Values.h"
#include "devhost/stubs/HostServices.h"
#include "devhost/testing/DecimalCommaLocale.h"
#include "devhost/testing/DevHostFixture.h"
#include "http/HeaderString.h"

namespace {

// Runs JSON values, host value maps and property lists through CompactJsonText,
// JsonObjectToValueMap, CopyValues and SetHeaderString, and compares the outcome with literal
// text. The JSON tests go through Parse or cJSON_CreateString and then Compact, which hides the
// ownership of the returned text. The map and property-list tests flatten the host's objects with
// Describe and Dump, so that one string comparison covers both the kind and the value of an entry.
// Tests that need the host's object factory run on the JsonValuesTest fixture.
struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// The result is empty when cJSON cannot parse the text, so the table tests assert it before they
// read through it. The text is passed as a C string, so a zero byte inside it would end the input
// early.
Json Parse(const std::string& text) {
  return Json(cJSON_Parse(text.c_str()));
}

// CompactJsonText hands over an array that the caller frees with delete[], so the text is copied
// first and freed here. A null result becomes "<null>", which no row expects, so it shows up as a
// mismatch instead of a crash.
std::string Compact(const cJSON* item) {
  char* text = CompactJsonText(item);
  if (!text) return "<null>";
  std::string out = text;
  delete[] text;
  return out;
}

// The number's spelling in the input is not kept, only its value: 2e9 comes out as 2000000000 and
// 1.5 gains six decimals. Rows sit on both sides of each switch of format: 999999999.5 is below
// 1e9 and keeps "%f", while 1234567890.5 is above it and is rounded by "%e" to 1.234568e+09.
TEST(CompactJson, Numbers) {
  struct Row {
    const char* json;
    const char* wanted;
  } rows[] = {
      {"3", "3"},
      {"-17", "-17"},
      {"-0", "0"},
      {"1.5", "1.500000"},
      {"-45.5", "-45.500000"},
      {"0.1", "0.100000"},
      {"2147483647", "2147483647"},
      {"-2147483648", "-2147483648"},
      // Integral, outside the int32 range: "%.0f".
      {"2147483648", "2147483648"},
      {"-2147483649", "-2147483649"},
      {"12345678901", "12345678901"},
      {"2e9", "2000000000"},
      // Not integral: "%e" below 1e-6 and above 1e9, "%f" between.
      {"0.0000001", "1.000000e-07"},
      {"-0.0000001", "-1.000000e-07"},
      {"0.000001", "0.000001"},
      {"1e-10", "1.000000e-10"},
      // Within 2.220446049250313e-16 of an integer counts as that integer.
      {"1e-20", "0"},
      {"999999999.5", "999999999.500000"},
      {"1234567890.5", "1.234568e+09"},
      {"-1234567890.5", "-1.234568e+09"},
  };
  for (const Row& r : rows) {
    Json item = Parse(r.json);
    ASSERT_TRUE(item) << r.json;
    EXPECT_EQ(Compact(item.get()), r.wanted) << r.json;
  }
}

// Under a decimal-comma locale (a host's setlocale(LC_ALL, "") with de_DE)
// the reply's numbers are still read and written as JSON has them.
TEST(CompactJson, NumbersIgnoreTheProcessLocale) {
  // Declared outside the loop so that it lives through both the parsing and the printing of every
  // row; either step could pick up the comma on its own.
  devhost::testing::DecimalCommaLocale german;
  REQUIRE_DECIMAL_COMMA_LOCALE(german);
  struct Row {
    const char* json;
    double value;
    const char* wanted;
  } rows[] = {
      {"45.5", 45.5, "45.500000"},
      {"-0.1", -0.1, "-0.100000"},
      {"1e-7", 1e-7, "1.000000e-07"},
      {"1234567890.5", 1234567890.5, "1.234568e+09"},
      {"12345678901", 12345678901.0, "12345678901"},
  };
  for (const Row& r : rows) {
    Json item = Parse(r.json);
    ASSERT_TRUE(item) << r.json;
    // Checks the reading apart from the writing. A read that expected a comma would stop at the
    // point and turn 45.5 into 45, and the printed text alone would not tell which side went
    // wrong.
    EXPECT_EQ(r.value, item->valuedouble) << r.json;
    EXPECT_EQ(Compact(item.get()), r.wanted) << r.json << " under " << german.Name();
  }
}

// Whole multi-byte sequences are copied as they are, and a byte that belongs to none becomes one
// underscore. In E2 82 x the lead byte needs two continuation bytes but has one, so E2 is
// replaced; 82 is then judged alone and replaced too, and x is kept, giving "__x". In C3 C3 A9
// only the first byte is lost, because the second starts a whole sequence.
TEST(CompactJson, StringBytes) {
  struct Row {
    const char* name;
    // A hex escape in a C++ literal takes in every hex digit after it. The letter following a byte
    // here is therefore x; a digit or a letter from a to f would be swallowed into the escape.
    const char* bytes;
    const char* wanted;
  } rows[] = {
      {"plain", "abc /", "\"abc /\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named controls", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other controls", "\x01|\x1f", "\"\\u0001|\\u001f\""},
      {"DEL is kept", "\x7f", "\"\x7f\""},
      {"two-byte sequence kept", "\xC3\xA9", "\"\xC3\xA9\""},
      {"three-byte sequence kept", "\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
      {"four-byte sequence kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"five-byte form kept", "\xF8\x88\x80\x80\x80", "\"\xF8\x88\x80\x80\x80\""},
      {"six-byte form kept", "\xFC\x84\x80\x80\x80\x80", "\"\xFC\x84\x80\x80\x80\x80\""},
      {"lead byte before a letter", "\xC3x", "\"_x\""},
      {"lead byte at the end", "ab\xC3", "\"ab_\""},
      {"short sequence: each byte looked at afresh", "\xE2\x82x", "\"__x\""},
      {"lead byte before a whole sequence", "\xC3\xC3\xA9", "\"_\xC3\xA9\""},
      {"lone continuation byte", "\x80", "\"_\""},
      {"FE and FF", "\xFE\xFF", "\"__\""},
  };
  for (const Row& r : rows) {
    // The item is built directly, not parsed, so the raw bytes, control characters included, reach
    // the writer without the parser's handling of escapes.
    Json item(cJSON_CreateString(r.bytes));
    ASSERT_TRUE(item) << r.name;
    EXPECT_EQ(Compact(item.get()), r.wanted) << r.name;
  }
}

TEST(CompactJson, NestedValues) {
  struct Row {
    const char* json;
    const char* wanted;
  } rows[] = {
      {"{ \"b\" : [ 1, 2.5, \"x\", true, false, null, { } ], \"c\" : [ ] }",
       "{\"b\":[1,2.500000,\"x\",true,false,null,{}],\"c\":[]}"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"[[[]],{\"a\":{\"b\":{}}}]", "[[[]],{\"a\":{\"b\":{}}}]"},
      {"{\"na\\\"me\\n\":1}", "{\"na\\\"me\\n\":1}"},
      {"{\"k\":\"v\\u001f\"}", "{\"k\":\"v\\u001f\"}"},
  };
  for (const Row& r : rows) {
    Json item = Parse(r.json);
    ASSERT_TRUE(item) << r.json;
    EXPECT_EQ(Compact(item.get()), r.wanted) << r.json;
  }
  // Called directly because Compact would turn the null result into text.
  EXPECT_EQ(CompactJsonText(nullptr), nullptr);
}

class JsonValuesTest : public devhost::testing::DevHostFixture {
 protected:
  // Queried on first use and then kept. The pointer returned is borrowed: factory_ holds the
  // reference, so callers must not release it.
  IQXObjectFactory* ObjectFactory() {
    if (!factory_) {
      // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so cannot be
      // used in a function that returns one.
      EXPECT_EQ(QXQuery(Context(), factory_), QX_S_OK);
    }
    return factory_.Get();
  }
  // The factory reference is dropped before the base fixture tears down, so the test does not hold
  // it past that point.
  void TearDown() override {
    factory_.Reset();
    DevHostFixture::TearDown();
  }

 private:
  ComPtr<IQXObjectFactory> factory_;
};

// The type comes first in the text, so that a 7 stored as a double reads "double 7.000000" and
// cannot pass for "int64 7". A null entry, as for a name that was not found, gives "absent" and
// fails the comparison instead of crashing.
std::string Describe(const devhost::ValueMap::Entry* e) {
  if (!e) return "absent";
  switch (e->type) {
    case devhost::ValueMap::Type::kInt64:
      return "int64 " + std::to_string(e->i);
    case devhost::ValueMap::Type::kDouble:
      return "double " + std::to_string(e->d);
    case devhost::ValueMap::Type::kBool:
      return "bool " + std::to_string(e->i);
    case devhost::ValueMap::Type::kText:
      return "text " + e->text;
    case devhost::ValueMap::Type::kNull:
      return "null";
  }
  return "?";
}

// Scalars become entries of their own type, and every number becomes a double, also an integral
// one such as 7. Nested objects and arrays are stored as their compact JSON text. The stray C3
// byte shows the difference: it survives in the top-level place, but inside place_data it passes
// through the writer and turns into an underscore.
TEST_F(JsonValuesTest, ReplyMembersBecomeTypedEntries) {
  Json reply = Parse(
      "{\"place\":\"Paris \xC3x\",\"place_data\":{\"n\":2,\"lat\":45.5,\"s\":\"\xC3\xA9\xC3x\"},"
      "\"yes\":true,\"no\":false,\"none\":null,\"seven\":7,\"list\":[1,2,3],\"empty\":{}}");
  ASSERT_TRUE(reply);
  IQXValueMap* map = nullptr;
  ASSERT_EQ(JsonObjectToValueMap(0, reply.get(), &map, ObjectFactory()), QX_S_OK);
  ASSERT_TRUE(map);
  ComPtr<devhost::ValueMap> values = devhost::ValueMap::From(map);
  // Gives up the reference that came with the out pointer. The map is still read through values
  // below, so this has to follow the line that takes it.
  map->Release();
  ASSERT_TRUE(values);

  struct Row {
    const char* name;
    std::string wanted;
  } rows[] = {
      {"place", "text Paris \xC3x"},  // top-level strings are kept byte for byte
      {"place_data", "text {\"n\":2,\"lat\":45.500000,\"s\":\"\xC3\xA9_x\"}"},
      {"yes", "bool 1"},
      {"no", "bool 0"},
      {"none", "null"},
      {"seven", "double 7.000000"},
      {"list", "text [1,2,3]"},
      {"empty", "text {}"},
  };
  for (const Row& r : rows) EXPECT_EQ(Describe(values->Find(r.name)), r.wanted) << r.name;
  // The lookups by name would not notice an extra entry; the count does.
  ASSERT_EQ(values->Size(), 8u);
  EXPECT_EQ(values->Entries()[0].name, "place") << "document order";
  EXPECT_EQ(values->Entries()[7].name, "empty") << "document order";
}

TEST_F(JsonValuesTest, MapCreationAndItsFailures) {
  Json reply = Parse("{\"place\":\"x\"}");

  // A given map is filled, not replaced.
  ComPtr<devhost::ValueMap> given = devhost::ValueMap::Create();
  // map only borrows the pointer that given owns, so it is not released afterwards. With a map
  // already there, the null factory in the next call does no harm, because nothing has to be
  // created.
  IQXValueMap* map = given.Get();
  EXPECT_EQ(JsonObjectToValueMap(0, reply.get(), &map, nullptr), QX_S_OK);
  EXPECT_EQ(map, given.Get());
  EXPECT_EQ(Describe(given->Find("place")), "text x");

  // The factory's failure is returned as it is.
  map = nullptr;
  Factory().FailCreate(1, QX_E_OUTOFMEMORY);
  EXPECT_EQ(JsonObjectToValueMap(0, reply.get(), &map, ObjectFactory()), QX_E_OUTOFMEMORY);
  EXPECT_EQ(map, nullptr);

  // Nothing to make the map with, or nowhere to put it: a failure, not a
  // success with no map.
  EXPECT_EQ(JsonObjectToValueMap(0, reply.get(), &map, nullptr), QX_E_INVALIDARG);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(JsonObjectToValueMap(0, reply.get(), nullptr, ObjectFactory()), QX_E_INVALIDARG);
}

// Such a root is not an error: the call succeeds and still delivers a map, but an empty one. The
// elements of [1,2,3], which have no names, are not turned into entries.
TEST_F(JsonValuesTest, RootThatIsNoObjectAddsNothing) {
  for (const char* text : {"[1,2,3]", "\"place\"", "7", "null"}) {
    Json root = Parse(text);
    ASSERT_TRUE(root) << text;
    IQXValueMap* map = nullptr;
    ASSERT_EQ(JsonObjectToValueMap(0, root.get(), &map, ObjectFactory()), QX_S_OK) << text;
    ComPtr<devhost::ValueMap> values = devhost::ValueMap::From(map);
    map->Release();
    EXPECT_EQ(values->Size(), 0u) << text;
  }
}

// A property list that forwards to a devhost list but does not answer
// IQXValues2, as an older host's list would.
class PlainValues final : public devhost::ValuesStub {
 public:
  explicit PlainValues(ComPtr<devhost::Values> inner) : inner_(std::move(inner)) {}
  // Answers for itself and does not forward the query. If the wrapped list were asked, it could
  // hand out its own IQXValues2 and the caller would get past the wrapper.
  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (iid == IUnknown::iid || iid == IQXValues::iid) {
      *out = static_cast<IQXValues*>(this);
      AddRef();
      return QX_S_OK;
    }
    *out = nullptr;
    return QX_E_NOINTERFACE;
  }
  ULONG QXCALL AddRef() override { return ++refs_; }
  // The new count is kept in a local, because after the delete refs_ can no longer be read.
  ULONG QXCALL Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT QXCALL SetInteger(const char* n, uint32_t v) override { return inner_->SetInteger(n, v); }
  HRESULT QXCALL GetInteger(const char* n, uint32_t* v) override {
    return inner_->GetInteger(n, v);
  }
  // The wrapper keeps no position of its own. A walk with first and next calls works because both
  // reach the same wrapped list.
  HRESULT QXCALL GetFirstInteger(const char** n, uint32_t* v) override {
    return inner_->GetFirstInteger(n, v);
  }
  HRESULT QXCALL GetNextInteger(const char** n, uint32_t* v) override {
    return inner_->GetNextInteger(n, v);
  }
  HRESULT QXCALL SetBuffer(const char* n, IQXByteBuffer* b) override {
    return inner_->SetBuffer(n, b);
  }
  HRESULT QXCALL GetFirstBuffer(const char** n, IQXByteBuffer** b) override {
    return inner_->GetFirstBuffer(n, b);
  }
  HRESULT QXCALL GetNextBuffer(const char** n, IQXByteBuffer** b) override {
    return inner_->GetNextBuffer(n, b);
  }
  HRESULT QXCALL SetString(const char* n, IQXByteBuffer* b) override {
    return inner_->SetString(n, b);
  }
  HRESULT QXCALL GetString(const char* n, IQXByteBuffer** b) override {
    return inner_->GetString(n, b);
  }
  HRESULT QXCALL GetFirstString(const char** n, IQXByteBuffer** b) override {
    return inner_->GetFirstString(n, b);
  }
  HRESULT QXCALL GetNextString(const char** n, IQXByteBuffer** b) override {
    return inner_->GetNextString(n, b);
  }

 private:
  ComPtr<devhost::Values> inner_;
  // Starts at one for the creator. A new object must therefore go into ComPtr with Adopt; Share
  // would add a second reference that nobody gives back, and the object would never be deleted.
  std::atomic<ULONG> refs_{1};
};

// Entries are written in the order the list holds them, so a comparison checks the order too. The
// prefixes keep a buffer and a string with the same bytes apart; an integer has none, as in
// "_statuscode=429;".
std::string Dump(devhost::Values* values) {
  std::string out;
  for (const auto& e : values->Entries()) {
    out += e->name + "=";
    switch (e->kind) {
      case devhost::Values::Kind::kInteger:
        out += std::to_string(e->integer);
        break;
      case devhost::Values::Kind::kBuffer:
        out += "buffer:" + devhost::BufferText(e->buffer.Get());
        break;
      case devhost::Values::Kind::kString:
        out += "string:" + devhost::BufferText(e->buffer.Get());
        break;
      case devhost::Values::Kind::kObject:
        out += e->object ? "object" : "no object";
        break;
    }
    out += ";";
  }
  return out;
}

// Holds each kind of entry that Dump knows. There are two integers and two strings, so a copy that
// stopped after the first of a kind would be noticed.
ComPtr<devhost::Values> FilledSource() {
  ComPtr<devhost::Values> source = devhost::Values::Create();
  source->SetIntegerValue("ServiceTimeOffset", 42);
  source->SetIntegerValue("_statuscode", 429);
  source->SetBuffer("Body", devhost::ByteBuffer::FromText("bytes").Get());
  source->SetStringValue("Retry-After", "30");
  source->SetStringValue("Date", "new");
  ComPtr<devhost::Values> object = devhost::Values::Create();
  source->SetObject("Extra", static_cast<IQXValues*>(object.Get()));
  return source;
}

// Date leads in each result although the source adds it after Retry-After: the destination already
// has it, and its value is replaced in place. The object entry arrives only when both sides answer
// IQXValues2; without that the other kinds are still copied.
TEST_F(JsonValuesTest, CopyValuesWithAndWithoutObjects) {
  struct Row {
    const char* name;
    bool plainSource;
    bool plainDestination;
    const char* wanted;
  } rows[] = {
      {"both answer IQXValues2", false, false,
       "Date=string:new;ServiceTimeOffset=42;_statuscode=429;Body=buffer:bytes;"
       "Retry-After=string:30;Extra=object;"},
      {"source without IQXValues2", true, false,
       "Date=string:new;ServiceTimeOffset=42;_statuscode=429;Body=buffer:bytes;"
       "Retry-After=string:30;"},
      {"destination without IQXValues2", false, true,
       "Date=string:new;ServiceTimeOffset=42;_statuscode=429;Body=buffer:bytes;"
       "Retry-After=string:30;"},
  };
  for (const Row& r : rows) {
    ComPtr<devhost::Values> source = FilledSource();
    ComPtr<devhost::Values> destination = devhost::Values::Create();
    destination->SetStringValue("Date", "old");  // replaced by the copy

    // A new wrapper brings its own first reference, which Adopt takes over. The plain list is
    // still owned by source, so Share adds a reference for from.
    ComPtr<IQXValues> from = r.plainSource ? ComPtr<IQXValues>::Adopt(new PlainValues(source))
                                           : ComPtr<IQXValues>::Share(source.Get());
    ComPtr<IQXValues> to = r.plainDestination
                               ? ComPtr<IQXValues>::Adopt(new PlainValues(destination))
                               : ComPtr<IQXValues>::Share(destination.Get());
    CopyValues(0, to.Get(), from.Get());
    // Reads the destination list itself, not the wrapper, so the same dump works for each row.
    EXPECT_EQ(Dump(destination.Get()), r.wanted) << r.name;
  }
}

// The list is filled beforehand, so entries that were lost, doubled or reordered by copying it
// onto itself would change the dump.
TEST_F(JsonValuesTest, CopyValuesIntoItselfOrNullChangesNothing) {
  ComPtr<devhost::Values> values = FilledSource();
  const std::string before = Dump(values.Get());
  CopyValues(0, values.Get(), values.Get());
  CopyValues(0, values.Get(), nullptr);
  CopyValues(0, nullptr, values.Get());
  EXPECT_EQ(Dump(values.Get()), before);
}

TEST_F(JsonValuesTest, SetHeaderStringStoresTextWithItsTerminator) {
  ComPtr<devhost::Values> bag = devhost::Values::Create();
  SetHeaderString("Date", "Tue, 22 Dec 2026 17:00:00 GMT", bag.Get(), ObjectFactory());
  ComPtr<IQXByteBuffer> buffer;
  ASSERT_EQ(bag->GetString("Date", buffer.Put()), QX_S_OK);
  ASSERT_TRUE(buffer);
  // The size counts the terminator: 29 characters give 30 bytes. That is what lets the next line
  // read the bytes as a C string.
  EXPECT_EQ(buffer->GetSize(), std::strlen("Tue, 22 Dec 2026 17:00:00 GMT") + 1);
  EXPECT_STREQ(buffer->GetBytes(), "Tue, 22 Dec 2026 17:00:00 GMT");
  buffer.Reset();

  // Each missing argument, and a buffer that cannot be made: nothing stored.
  SetHeaderString(nullptr, "v", bag.Get(), ObjectFactory());
  SetHeaderString("A", nullptr, bag.Get(), ObjectFactory());
  SetHeaderString("B", "v", nullptr, ObjectFactory());
  SetHeaderString("C", "v", bag.Get(), nullptr);
  Factory().FailCreate(1, QX_E_OUTOFMEMORY);
  SetHeaderString("D", "v", bag.Get(), ObjectFactory());
  // One dump covers all the failed calls above: a value stored under A, C or D would appear as a
  // further entry after Date.
  EXPECT_EQ(Dump(bag.Get()), "Date=string:Tue, 22 Dec 2026 17:00:00 GMT;");
}

}  // namespace
