// The registry of a system without one: a ".reg" export file named by
// WHEREWIT_REGISTRY. Only what the plug-in reads is understood: sections of
// HKEY_CLASSES_ROOT and their @="..." default values.
#include "platform/RegistryRead.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kRootName[] = "HKEY_CLASSES_ROOT";
const size_t kLineSize = 4096;

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameTextIgnoringCase(const char* a, size_t aLength, const char* b) {
  size_t i = 0;
  for (; i < aLength; ++i) {
    if (b[i] == '\0' || Lower(a[i]) != Lower(b[i])) return false;
  }
  return b[i] == '\0';
}

// Lines of the file as UTF-8 text: plain bytes, or UTF-16LE after its byte
// order mark (what the registry editor writes for version 5.00 exports).
class LineReader {
 public:
  explicit LineReader(FILE* file) : file_(file) {
    const int b0 = fgetc(file_);
    const int b1 = (b0 == EOF) ? EOF : fgetc(file_);
    if (b0 == 0xFF && b1 == 0xFE) {
      utf16_ = true;
      return;
    }
    if (b0 == 0xEF && b1 == 0xBB) {
      const int b2 = fgetc(file_);
      if (b2 == 0xBF) return;
      Push(b2);
    }
    // Not a byte order mark: the bytes are text.
    Push(b1);
    Push(b0);
  }

  // The next line without its end, in line (always zero-terminated); a
  // line longer than the buffer is passed over whole. False at the end.
  bool Next(char* line, size_t size) {
    size_t length = 0;
    bool tooLong = false;
    int c = Get();
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = Get()) {
      if (length + 1 < size) {
        line[length++] = static_cast<char>(c);
      } else {
        tooLong = true;
      }
    }
    if (length > 0 && line[length - 1] == '\r') --length;
    if (tooLong) length = 0;
    line[length] = '\0';
    return true;
  }

 private:
  void Push(int c) {
    if (c != EOF) pushed_[pushedCount_++] = c;
  }

  int GetByte() {
    if (pushedCount_ > 0) return pushed_[--pushedCount_];
    return fgetc(file_);
  }

  // One byte of UTF-8 text.
  int Get() {
    if (pendingCount_ > 0) return pending_[--pendingCount_];
    if (!utf16_) return GetByte();
    uint32_t code = ReadUnit();
    if (code == 0xFFFFFFFFu) return EOF;
    if (code >= 0xD800 && code <= 0xDBFF) {
      const uint32_t low = ReadUnit();
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      } else {
        code = '?';
      }
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      code = '?';
    }
    return Encode(code);
  }

  uint32_t ReadUnit() {
    const int lo = GetByte();
    const int hi = (lo == EOF) ? EOF : GetByte();
    if (hi == EOF) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 8);
  }

  // Returns the first byte, keeps the rest (in reverse) for later calls.
  int Encode(uint32_t code) {
    if (code < 0x80) return static_cast<int>(code);
    unsigned char bytes[4];
    int count;
    if (code < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      count = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      count = 4;
    }
    for (int i = count - 1; i >= 1; --i) pending_[pendingCount_++] = bytes[i];
    return bytes[0];
  }

  FILE* file_;
  bool utf16_ = false;
  int pushed_[3] = {0, 0, 0};
  int pushedCount_ = 0;
  int pending_[3] = {0, 0, 0};
  int pendingCount_ = 0;
};

char* TrimEnds(char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  size_t length = strlen(line);
  while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t')) --length;
  line[length] = '\0';
  return line;
}

// "[HKEY_CLASSES_ROOT\<keyPath>]", the root and the path without regard to
// case. A deleting section ("[-...]") never matches.
bool IsSectionOf(const char* line, const char* keyPath) {
  const size_t length = strlen(line);
  if (length < 2 || line[0] != '[' || line[length - 1] != ']') return false;
  const char* name = line + 1;
  const size_t nameLength = length - 2;
  const size_t rootLength = sizeof(kRootName) - 1;
  if (nameLength <= rootLength + 1) return false;
  for (size_t i = 0; i < rootLength; ++i) {
    if (Lower(name[i]) != Lower(kRootName[i])) return false;
  }
  if (name[rootLength] != '\\') return false;
  return SameTextIgnoringCase(name + rootLength + 1, nameLength - rootLength - 1, keyPath);
}

// @="text" with \" and \\ escapes. True with the text in value when the
// line sets the default value to a string; *isDefault tells whether the line
// is about the default value at all.
bool ReadDefaultString(const char* line, char (&value)[kRegistryValueSize + 1], bool* isDefault) {
  *isDefault = false;
  if (line[0] != '@') return false;
  const char* p = line + 1;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '=') return false;
  *isDefault = true;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '"') return false;  // removed (@=-) or not a string value
  ++p;
  char text[kRegistryValueSize + 1];
  size_t length = 0;
  for (;; ++p) {
    char c = *p;
    if (c == '\0') return false;  // no closing quote
    if (c == '"') break;
    if (c == '\\' && (p[1] == '"' || p[1] == '\\')) c = *++p;
    if (length < kRegistryValueSize) text[length++] = c;
  }
  memset(value, 0, sizeof(value));
  memcpy(value, text, length);
  return true;
}

}  // namespace

bool ReadClassesRootDefaultValue(const char* keyPath,
                                 char (&value)[kRegistryValueSize + 1]) noexcept {
  memset(value, 0, sizeof(value));
  if (!keyPath || keyPath[0] == '\0') return false;
  const char* path = getenv("WHEREWIT_REGISTRY");
  if (!path || path[0] == '\0') return false;
  FILE* file = fopen(path, "rb");
  if (!file) return false;

  static_assert(kLineSize > size_t{kRegistryValueSize} * 2,
                "a full value with escapes fits a line");
  char buffer[kLineSize];
  LineReader reader(file);
  bool found = false;
  if (reader.Next(buffer, sizeof(buffer))) {
    const char* header = TrimEnds(buffer);
    if (strcmp(header, "REGEDIT4") == 0 ||
        strcmp(header, "Windows Registry Editor Version 5.00") == 0) {
      bool inKey = false;
      while (reader.Next(buffer, sizeof(buffer))) {
        const char* line = TrimEnds(buffer);
        if (line[0] == '[') {
          inKey = IsSectionOf(line, keyPath);
          continue;
        }
        if (!inKey) continue;
        bool isDefault = false;
        char read[kRegistryValueSize + 1];
        if (ReadDefaultString(line, read, &isDefault)) {
          memcpy(value, read, sizeof(value));
          found = true;
        } else if (isDefault) {
          // A later line that removes or retypes the default value wins.
          memset(value, 0, sizeof(value));
          found = false;
        }
      }
    }
  }
  fclose(file);
  return found;
}
