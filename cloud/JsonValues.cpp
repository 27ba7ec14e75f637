#include "cloud/JsonValues.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/ComPtr.h"
#include "log/FailureTrace.h"
#include "support/PlainFormat.h"

namespace {

// Writes the compact text, or (without a buffer) only counts its bytes, so
// that the same code sizes the buffer and fills it.
struct Writer {
  char* out;
  size_t length;

  void Put(const char* bytes, size_t n) {
    if (out) std::memcpy(out + length, bytes, n);
    length += n;
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Put(char c) { Put(&c, 1); }
};

const double kEpsilon = 2.220446049250313e-16;

void WriteNumber(Writer& w, double d) {
  // The integer part as the JSON parser keeps it: truncated toward zero and
  // held at the int32 limits. These number rules, 32-bit test included, are
  // kept on purpose: the text ends up in "place_data", and a value must keep
  // the text it has always had there.
  int32_t i = 0;
  if (d >= static_cast<double>(INT_MAX)) {
    i = INT_MAX;
  } else if (d <= static_cast<double>(INT_MIN)) {
    i = INT_MIN;
  } else if (d == d) {
    i = static_cast<int32_t>(d);
  }
  // Big enough for "%.0f" of the largest double (309 digits and a sign).
  char text[400];
  if (std::fabs(static_cast<double>(i) - d) <= kEpsilon && d >= -2147483648.0 &&
      d <= 2147483647.0) {
    PlainFormat(text, sizeof text, "%d", static_cast<int>(i));
  } else if (std::fabs(std::floor(d) - d) <= kEpsilon) {
    PlainFormat(text, sizeof text, "%.0f", d);
  } else if (std::fabs(d) < 1e-6 || std::fabs(d) > 1e9) {
    PlainFormat(text, sizeof text, "%e", d);
  } else {
    PlainFormat(text, sizeof text, "%f", d);
  }
  w.Put(text);
}

// Continuation bytes a UTF-8 lead byte asks for; 0 for a byte that cannot
// start a sequence (10xxxxxx, 0xFE, 0xFF).
int FollowingBytes(unsigned char c) {
  if ((c & 0xE0) == 0xC0) return 1;
  if ((c & 0xF0) == 0xE0) return 2;
  if ((c & 0xF8) == 0xF0) return 3;
  if ((c & 0xFC) == 0xF8) return 4;
  if ((c & 0xFE) == 0xFC) return 5;
  return 0;
}

void WriteString(Writer& w, const char* text) {
  w.Put('"');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    const unsigned char c = *p;
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        break;
    }
    if (escape) {
      w.Put(escape);
      ++p;
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
      w.Put(code);
      ++p;
    } else if (c < 0x80) {
      w.Put(static_cast<char>(c));
      ++p;
    } else {
      // A complete sequence is kept; otherwise only this byte is replaced
      // and the next one is looked at afresh. The terminator is no
      // continuation byte, so the check never reads past the text.
      const int need = FollowingBytes(c);
      int have = 0;
      while (need > 0 && have < need && (p[have + 1] & 0xC0) == 0x80) ++have;
      if (need > 0 && have == need) {
        w.Put(reinterpret_cast<const char*>(p), static_cast<size_t>(need) + 1);
        p += need + 1;
      } else {
        w.Put('_');
        ++p;
      }
    }
  }
  w.Put('"');
}

void WriteItem(Writer& w, const cJSON* item) {
  if (cJSON_IsFalse(item)) {
    w.Put("false");
  } else if (cJSON_IsTrue(item)) {
    w.Put("true");
  } else if (cJSON_IsNull(item)) {  // NOLINT(bugprone-branch-clone): as the else below
    w.Put("null");
  } else if (cJSON_IsNumber(item)) {
    WriteNumber(w, item->valuedouble);
  } else if (cJSON_IsString(item)) {
    WriteString(w, item->valuestring);
  } else if (cJSON_IsArray(item)) {
    w.Put('[');
    for (const cJSON* child = item->child; child; child = child->next) {
      if (child != item->child) w.Put(',');
      WriteItem(w, child);
    }
    w.Put(']');
  } else if (cJSON_IsObject(item)) {
    w.Put('{');
    for (const cJSON* child = item->child; child; child = child->next) {
      if (child != item->child) w.Put(',');
      WriteString(w, child->string);
      w.Put(':');
      WriteItem(w, child);
    }
    w.Put('}');
  } else if (cJSON_IsRaw(item) && item->valuestring) {
    w.Put(item->valuestring);  // raw JSON text, as the tree's maker gave it
  } else {
    w.Put("null");
  }
}

}  // namespace

char* CompactJsonText(const cJSON* item) noexcept {
  if (!item) return nullptr;
  Writer count{nullptr, 0};
  WriteItem(count, item);
  char* text = new (std::nothrow) char[count.length + 1];
  if (!text) return nullptr;
  Writer fill{text, 0};
  WriteItem(fill, item);
  text[fill.length] = '\0';
  return text;
}

HRESULT JsonObjectToValueMap(uint32_t debugLevel, const cJSON* object, IQXValueMap** map,
                             IQXObjectFactory* factory) noexcept {
  if (!map) return QX_E_INVALIDARG;
  if (!*map) {
    if (!factory) return QX_E_INVALIDARG;
    const HRESULT hr = factory->CreateObject(CLSID_QXValueMap, reinterpret_cast<void**>(map));
    if (QX_FAILED(hr)) return hr;
    if (!*map) return QX_E_FAIL;
  }
  if (!object || !cJSON_IsObject(object)) return QX_S_OK;

  IQXValueMap* target = *map;
  for (const cJSON* member = object->child; member; member = member->next) {
    const char* name = member->string;
    if (!name) continue;
    if (cJSON_IsFalse(member)) {
      WW_LOG_IF_FAILED(debugLevel, target->SetBool(name, 0));
    } else if (cJSON_IsTrue(member)) {
      WW_LOG_IF_FAILED(debugLevel, target->SetBool(name, 1));
    } else if (cJSON_IsNull(member)) {
      WW_LOG_IF_FAILED(debugLevel, target->SetNull(name));
    } else if (cJSON_IsNumber(member)) {
      WW_LOG_IF_FAILED(debugLevel, target->SetDouble(name, member->valuedouble));
    } else if (cJSON_IsString(member)) {
      WW_LOG_IF_FAILED(debugLevel,
                       target->SetText(name, member->valuestring ? member->valuestring : ""));
    } else if (cJSON_IsArray(member) || cJSON_IsObject(member)) {
      char* text = CompactJsonText(member);
      if (text) {
        WW_LOG_IF_FAILED(debugLevel, target->SetText(name, text));
        delete[] text;
      }
    }
  }
  return QX_S_OK;
}

void CopyValues(uint32_t debugLevel, IQXValues* destination, IQXValues* source) noexcept {
  if (!destination || !source || destination == source) return;
  const char* name = nullptr;

  uint32_t integer = 0;
  for (HRESULT hr = source->GetFirstInteger(&name, &integer); QX_SUCCEEDED(hr);
       hr = source->GetNextInteger(&name, &integer)) {
    WW_LOG_IF_FAILED(debugLevel, destination->SetInteger(name, integer));
  }

  ComPtr<IQXByteBuffer> buffer;
  for (HRESULT hr = source->GetFirstBuffer(&name, buffer.Put()); QX_SUCCEEDED(hr);
       hr = source->GetNextBuffer(&name, buffer.Put())) {
    WW_LOG_IF_FAILED(debugLevel, destination->SetBuffer(name, buffer.Get()));
  }
  for (HRESULT hr = source->GetFirstString(&name, buffer.Put()); QX_SUCCEEDED(hr);
       hr = source->GetNextString(&name, buffer.Put())) {
    WW_LOG_IF_FAILED(debugLevel, destination->SetString(name, buffer.Get()));
  }
  buffer.Reset();

  ComPtr<IQXValues2> from;
  ComPtr<IQXValues2> to;
  if (QX_FAILED(QXQuery(source, from)) || !from) return;
  if (QX_FAILED(QXQuery(destination, to)) || !to) return;
  ComPtr<IUnknown> object;
  for (HRESULT hr = from->GetFirstObject(&name, object.Put()); QX_SUCCEEDED(hr);
       hr = from->GetNextObject(&name, object.Put())) {
    WW_LOG_IF_FAILED(debugLevel, to->SetObject(name, object.Get()));
  }
}
