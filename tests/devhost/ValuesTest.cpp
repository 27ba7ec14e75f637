// Value containers of the development host: byte buffers, property lists
// (IQXValues) and value maps (IQXValueMap / IQXDBValues), plus the factory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/ByteBuffer.h"
#include "devhost/ObjectFactory.h"
#include "devhost/RequestInfo.h"
#include "devhost/Values.h"

using devhost::ByteBuffer;
using devhost::ValueMap;
using devhost::Values;

namespace {

// The returned pointer is a temporary, so in a call such as SetString("B", Text("two").Get()) the
// buffer loses this reference at the end of that statement. The list must have taken its own copy
// or reference by then.
ComPtr<IQXByteBuffer> Text(const std::string& s) {
  return ComPtr<IQXByteBuffer>(ByteBuffer::FromText(s));
}

// All names of one kind, in iteration order.
std::vector<std::string> Names(Values* v, Values::Kind kind) {
  // Names are copied into strings at once, so the result does not depend on how long the list
  // keeps the name pointers valid.
  std::vector<std::string> out;
  const char* name = nullptr;
  uint32_t i = 0;
  IQXByteBuffer* b = nullptr;
  IUnknown* o = nullptr;
  HRESULT hr;
  switch (kind) {
    case Values::Kind::kInteger:
      // The end of a walk is reported as a failing HRESULT, not as a special success code. A list
      // with no entry of this kind fails at the First call already and gives an empty vector.
      for (hr = v->GetFirstInteger(&name, &i); QX_SUCCEEDED(hr); hr = v->GetNextInteger(&name, &i))
        out.push_back(name);
      break;
    case Values::Kind::kBuffer:
      for (hr = v->GetFirstBuffer(&name, &b); QX_SUCCEEDED(hr); hr = v->GetNextBuffer(&name, &b)) {
        out.push_back(name);
        // Each buffer handed out carries a reference. It must go back before the Next call
        // overwrites b, or the reference counts checked elsewhere would no longer add up.
        b->Release();
      }
      break;
    case Values::Kind::kString:
      for (hr = v->GetFirstString(&name, &b); QX_SUCCEEDED(hr); hr = v->GetNextString(&name, &b)) {
        out.push_back(name);
        b->Release();
      }
      break;
    case Values::Kind::kObject:
      for (hr = v->GetFirstObject(&name, &o); QX_SUCCEEDED(hr); hr = v->GetNextObject(&name, &o)) {
        out.push_back(name);
        o->Release();
      }
      break;
  }
  return out;
}

}  // namespace

TEST(ByteBuffer, SizeChangesKeepContentAndZeroTheRest) {
  auto b = ByteBuffer::FromText("abcdef");
  ASSERT_EQ(b->GetSize(), 6u);
  // Shrinking to 3 and growing to 5 must not bring the old "de" back: bytes 3 and 4 have to read
  // as zero.
  b->SetSize(3);
  EXPECT_EQ(b->Bytes(), "abc");
  EXPECT_EQ(b->GetBytes()[3], '\0') << "content is always followed by a zero byte";
  b->SetSize(5);
  // The explicit length 5 is needed, since a string built from the literal alone would stop at the
  // first zero byte and hold just "abc".
  EXPECT_EQ(b->Bytes(), std::string("abc\0\0", 5));
  // Null is accepted together with length 0 and empties the buffer, yet GetBytes must still point
  // at a terminator. Null with a length above 0 is refused.
  b->SetBytes(nullptr, 0);
  ASSERT_NE(b->GetBytes(), nullptr);
  EXPECT_EQ(b->GetBytes()[0], '\0');
  EXPECT_EQ(b->SetBytes(nullptr, 4), QX_E_INVALIDARG);
}

TEST(Values, NamesCompareIgnoringAsciiCaseOnly) {
  struct Row {
    const char* set;
    const char* get;
    bool found;
  } rows[] = {
      {"Retry-After", "retry-after", true},
      {"DATE", "date", true},
      {"_statuscode", "_STATUSCODE", true},
      {"Date", "Dates", false},
      {"Date", "Dat", false},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", false},  // not ASCII: bytes differ
  };
  // Each row gets a new list, so no name set by an earlier row can answer. In the last row the
  // accented letters differ in 0xA9 against 0x89, which is 0x20 apart just like 'a' and 'A'; case
  // folding that does not check for ASCII letters first would match them wrongly.
  for (const Row& r : rows) {
    auto v = Values::Create();
    v->SetInteger(r.set, 7);
    uint32_t got = 0;
    EXPECT_EQ(QX_SUCCEEDED(v->GetInteger(r.get, &got)), r.found) << r.set << " vs " << r.get;
  }
}

TEST(Values, SetOfAnExistingNameReplacesIt) {
  auto v = Values::Create();
  v->SetInteger("a", 1);
  v->SetInteger("b", 2);
  v->SetInteger("A", 3);  // same kind: in place
  uint32_t got = 0;
  ASSERT_EQ(v->GetInteger("a", &got), QX_S_OK);
  EXPECT_EQ(got, 3u);
  // The entry keeps its first spelling "a" and its first place, although the value 3 was set
  // through "A".
  EXPECT_EQ(Names(v.Get(), Values::Kind::kInteger), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(v->Size(), 2u);

  // Another kind under the same name: one entry, of the new kind.
  v->SetString("B", Text("two").Get());
  EXPECT_EQ(v->GetInteger("b", &got), QX_E_FAIL);
  EXPECT_EQ(Names(v.Get(), Values::Kind::kInteger), (std::vector<std::string>{"a"}));
  // A change of kind, unlike a change of value, takes the spelling of the new call: "B" instead of
  // "b".
  EXPECT_EQ(Names(v.Get(), Values::Kind::kString), (std::vector<std::string>{"B"}));
  EXPECT_EQ(v->Size(), 2u);
}

TEST(Values, IteratesEachKindInInsertionOrder) {
  auto v = Values::Create();
  auto other = Values::Create();
  v->SetInteger("i1", 1);
  v->SetString("s1", Text("x").Get());
  v->SetBuffer("b1", Text("y").Get());
  v->SetInteger("i2", 2);
  v->SetObject("o1", other.Get());
  v->SetString("s2", Text("z").Get());
  v->SetInteger("i3", 3);
  EXPECT_EQ(Names(v.Get(), Values::Kind::kInteger), (std::vector<std::string>{"i1", "i2", "i3"}));
  EXPECT_EQ(Names(v.Get(), Values::Kind::kString), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(Names(v.Get(), Values::Kind::kBuffer), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(Names(v.Get(), Values::Kind::kObject), (std::vector<std::string>{"o1"}));

  // Each kind has its own cursor: interleaved walks do not disturb each other.
  const char* n = nullptr;
  uint32_t i = 0;
  IQXByteBuffer* b = nullptr;
  ASSERT_EQ(v->GetFirstInteger(&n, &i), QX_S_OK);
  ASSERT_EQ(v->GetFirstString(&n, &b), QX_S_OK);
  b->Release();
  // The string walk was started in between, and the integer walk must still go on from "i1" to
  // "i2".
  ASSERT_EQ(v->GetNextInteger(&n, &i), QX_S_OK);
  EXPECT_STREQ(n, "i2");

  auto empty = Values::Create();
  EXPECT_LT(empty->GetFirstInteger(&n, &i), 0);
  EXPECT_LT(empty->GetFirstString(&n, &b), 0);
  // b still held the address of the "s1" buffer released above, so null here shows that the
  // failing call wrote its output.
  EXPECT_EQ(b, nullptr);
}

TEST(Values, BuffersCarryReferences) {
  auto v = Values::Create();
  auto buffer = ByteBuffer::FromText("kept");
  ASSERT_EQ(buffer->RefCount(), 1);
  v->SetBuffer("b", buffer.Get());
  EXPECT_EQ(buffer->RefCount(), 2) << "SetBuffer adds a reference";

  const char* name = nullptr;
  IQXByteBuffer* out = nullptr;
  ASSERT_EQ(v->GetFirstBuffer(&name, &out), QX_S_OK);
  // The list hands out the very object it was given, not a copy. The cast brings both pointers to
  // the same interface type for the comparison.
  EXPECT_EQ(out, static_cast<IQXByteBuffer*>(buffer.Get()));
  EXPECT_EQ(buffer->RefCount(), 3) << "a buffer handed out carries a reference";
  out->Release();

  // The count was back at 2 after the release above; dropping the entry takes it to 1, the
  // reference held by this test.
  v->SetInteger("b", 1);  // replaced: the list lets its buffer go
  EXPECT_EQ(buffer->RefCount(), 1);
}

TEST(Values, SetStringKeepsACopyOfTheText) {
  auto v = Values::Create();
  auto mine = ByteBuffer::FromText("before");
  v->SetString("s", mine.Get());
  // SetString differs here from SetBuffer, which shares the caller's object: later changes to the
  // caller's buffer must not reach the list.
  mine->SetBytes("after", 5);
  std::string got;
  ASSERT_TRUE(v->GetStringValue("s", &got));
  EXPECT_EQ(got, "before");
}

TEST(Values, NamesHandedOutSurviveOtherEntriesChanging) {
  auto v = Values::Create();
  v->SetInteger("first", 1);
  const char* name = nullptr;
  uint32_t value = 0;
  ASSERT_EQ(v->GetFirstInteger(&name, &value), QX_S_OK);
  // A hundred more entries make the list grow, and the name pointer taken before must survive
  // that.
  for (int i = 0; i < 100; ++i) v->SetInteger(("n" + std::to_string(i)).c_str(), i);
  EXPECT_STREQ(name, "first");
  // Setting a name taken from the list itself, under another kind.
  v->SetString(name, Text("x").Get());
  // A null output asks just whether the string exists. The name passed to SetString above pointed
  // into the entry being replaced, so the list must not lose that text before it has finished with
  // it.
  EXPECT_TRUE(v->GetStringValue("first", nullptr));
}

TEST(Values, RejectsNullArguments) {
  auto v = Values::Create();
  uint32_t value = 0;
  // A non-null start value that is never dereferenced; it lets the check below see that GetString
  // stores null even when it rejects the name.
  IQXByteBuffer* b = reinterpret_cast<IQXByteBuffer*>(&value);
  EXPECT_EQ(v->SetInteger(nullptr, 1), QX_E_INVALIDARG);
  EXPECT_EQ(v->SetString("s", nullptr), QX_E_INVALIDARG);
  EXPECT_EQ(v->SetBuffer("s", nullptr), QX_E_INVALIDARG);
  EXPECT_EQ(v->GetString(nullptr, &b), QX_E_INVALIDARG);
  EXPECT_EQ(b, nullptr);
}

TEST(ValueMap, GettersAnswerOnlyForTheirOwnType) {
  auto m = ValueMap::Create();
  m->SetInt64("i", -5);
  m->SetDouble("d", 45.5);
  m->SetBool("b", 7);
  m->SetText("t", "place");
  m->SetNull("n");
  struct Row {
    const char* name;
    bool asInt, asDouble, asText;
  } rows[] = {
      {"i", true, false, false}, {"d", false, true, false},  {"b", false, false, false},
      {"t", false, false, true}, {"n", false, false, false}, {"missing", false, false, false},
  };
  for (const Row& r : rows) {
    int64_t i = 0;
    double d = 0;
    const char* t = "unchanged";
    EXPECT_EQ(QX_SUCCEEDED(m->GetInt64(r.name, &i)), r.asInt) << r.name;
    EXPECT_EQ(QX_SUCCEEDED(m->GetDouble(r.name, &d)), r.asDouble) << r.name;
    EXPECT_EQ(QX_SUCCEEDED(m->GetText(r.name, &t)), r.asText) << r.name;
    if (!r.asText) {
      EXPECT_EQ(t, nullptr) << "GetText stores null on failure: " << r.name;
    }
  }
  const ValueMap::Entry* b = m->Find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->type, ValueMap::Type::kBool);
  // SetBool was given 7, and the entry holds 1: any non-zero value is normalised.
  EXPECT_EQ(b->i, 1);
  // Five entries for five setters: looking up "missing" added none.
  ASSERT_EQ(m->Entries().size(), 5u);
  EXPECT_EQ(m->Entries()[3].name, "t") << "entries keep insertion order";
}

TEST(ValueMap, TextStaysValidWhileOtherEntriesAreAdded) {
  auto m = ValueMap::Create();
  m->SetText("place", "Paris");
  const char* text = nullptr;
  ASSERT_EQ(m->GetText("place", &text), QX_S_OK);
  // The first entries live in the map itself, the later ones elsewhere: a
  // text of each kind.
  for (int i = 0; i < 4; ++i) m->SetInt64(("b" + std::to_string(i)).c_str(), i);
  m->SetText("country", "France");
  const char* later = nullptr;
  ASSERT_EQ(m->GetText("country", &later), QX_S_OK);
  for (int i = 0; i < 200; ++i) m->SetInt64(("c" + std::to_string(i)).c_str(), i);
  EXPECT_STREQ(text, "Paris");
  EXPECT_STREQ(later, "France");
  // The argument points into the entry being overwritten, so the map must copy the new text before
  // it gives up the old one.
  m->SetText("place", text);  // its own text as the new value
  ASSERT_EQ(m->GetText("place", &text), QX_S_OK);
  EXPECT_STREQ(text, "Paris");
}

TEST(ValueMap, OneObjectAnswersBothMapIds) {
  auto m = ValueMap::Create();
  ComPtr<IQXValueMap> map;
  ComPtr<IQXDBValues> db;
  ASSERT_EQ(m->QueryInterface(IQXValueMap::iid, map.PutVoid()), QX_S_OK);
  ASSERT_EQ(map->QueryInterface(IQXDBValues::iid, db.PutVoid()), QX_S_OK);
  db->SetText("x", "1");
  const char* t = nullptr;
  EXPECT_EQ(map->GetText("x", &t), QX_S_OK);
  ComPtr<IUnknown> u1, u2;
  map->QueryInterface(IUnknown::iid, u1.PutVoid());
  db->QueryInterface(IUnknown::iid, u2.PutVoid());
  // The COM identity rule: asking any interface of one object for IUnknown gives the same pointer,
  // which is how callers tell whether two interfaces belong to one object.
  EXPECT_EQ(u1.Get(), u2.Get());
}

TEST(ObjectFactory, UnknownClassIsNotAvailable) {
  devhost::ObjectFactory factory;
  void* out = reinterpret_cast<void*>(1);
  const QXGUID unknown = QX_GUID(0x12345678, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  // The literal lies above the signed 32-bit range; the cast turns it into a negative HRESULT,
  // which counts as a failure.
  EXPECT_EQ(factory.Create(unknown, &out), static_cast<HRESULT>(0x80040154u));
  EXPECT_EQ(out, nullptr);
}

TEST(ObjectFactory, BuiltInClassesComeAsTheInterfaceTheirIdNames) {
  devhost::ObjectFactory factory;
  ComPtr<IQXValueMap> map;
  ASSERT_EQ(factory.Create(CLSID_QXValueMap, map), QX_S_OK);
  EXPECT_EQ(map->SetText("a", "b"), QX_S_OK);
  ComPtr<IQXValues> values;
  ASSERT_EQ(factory.Create(CLSID_QXValues, values), QX_S_OK);
  EXPECT_EQ(values->SetInteger("a", 1), QX_S_OK);
  ComPtr<IQXByteBuffer> buffer;
  ASSERT_EQ(factory.Create(CLSID_QXByteBuffer, buffer), QX_S_OK);
  EXPECT_EQ(buffer->GetSize(), 0u);
  ComPtr<IQXRequestInfo> request;
  ASSERT_EQ(factory.Create(CLSID_QXRequestInfo, request), QX_S_OK);
  const char* url = nullptr;
  EXPECT_LT(request->GetURL(&url), 0);
  request->SetURL("http://127.0.0.1/x");
  ASSERT_EQ(request->GetURL(&url), QX_S_OK);
  EXPECT_STREQ(url, "http://127.0.0.1/x");
  IQXValues* headers = nullptr;
  EXPECT_LT(request->GetResponseHeaders(&headers), 0) << "no response yet";
  EXPECT_EQ(headers, nullptr);
}

TEST(ObjectFactory, RegisteredClassesAndInjectedFailures) {
  devhost::ObjectFactory factory;
  const QXGUID clsid = QX_GUID(0xABCDEF01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  factory.Register(clsid, [](void** out) {
    *out = static_cast<IQXValues*>(devhost::NewObject<Values>());
    return QX_S_OK;
  });
  ComPtr<IQXValues> v;
  EXPECT_EQ(factory.Create(clsid, v), QX_S_OK);
  EXPECT_TRUE(v);
  // Counting starts at this call, so the Create above is not included: the next one succeeds, the
  // second fails with the given code, and the third succeeds again because the failure is used up.
  factory.FailCreate(2, QX_E_OUTOFMEMORY);
  EXPECT_EQ(factory.Create(clsid, v), QX_S_OK);
  EXPECT_EQ(factory.Create(clsid, v), QX_E_OUTOFMEMORY);
  // v held the object of the previous successful call, so a failed Create must leave the pointer
  // empty and not the old object.
  EXPECT_FALSE(v);
  EXPECT_EQ(factory.Create(clsid, v), QX_S_OK);
}
