/*
 * Checks how default values are read from a registry export and how a preference is found through
 * the application's version key. A test hands its text to a RegistryFile, which points
 * WHEREWIT_REGISTRY at it, so reads must happen while that object lives. The export tests go
 * through ReadKey, which turns the buffer call into a comparable pair; the preference tests pass
 * their own buffer, because what stays in it matters.
 */
#include "platform/RegistryRead.h"

#include <gtest/gtest.h>

#include <string>

#include "RegistryFile.h"
#include "requests/Preference.h"

namespace {

// Carries no root name, while the sections in the exports spell out HKEY_CLASSES_ROOT.
const char kKey[] = "Software\\Hollisfen\\Brimwave\\CurrentVersion";

struct Read {
  bool found;
  std::string value;
};

Read ReadKey(const char* key) {
  char value[kRegistryValueSize + 1];
  // A marker: if a failed read left the buffer alone, the value would start with x and miss the
  // expected empty string.
  value[0] = 'x';
  const bool found = ReadClassesRootDefaultValue(key, value);
  return {found, value};
}

struct ExportCase {
  const char* what;
  // A std::string because the UTF-16 case holds zero bytes, which would end a C string early.
  std::string content;
  bool wantedFound;
  // Compared on failed reads too, where it is empty.
  const char* wantedValue;
};

// Works for ASCII only, giving each character a zero high byte: "[H" becomes FF FE 5B 00 48 00.
std::string Utf16le(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

// Ends in a bare LF, so the CRLF cases mix both line endings.
const std::string kSection = "[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\CurrentVersion]\n";

TEST(RegistryExport, ReadsDefaultValues) {
  const ExportCase cases[] = {
      {"REGEDIT4 header", "REGEDIT4\n\n" + kSection + "@=\"20.0\"\n", true, "20.0"},
      {"version 5 header, CRLF",
       "Windows Registry Editor Version 5.00\r\n\r\n" + kSection + "@=\"20.0\"\r\n", true, "20.0"},
      {"version 5 in UTF-16LE",
       Utf16le("Windows Registry Editor Version 5.00\r\n\r\n" + kSection + "@=\"20.0\"\r\n"), true,
       "20.0"},
      {"UTF-8 byte order mark", "\xEF\xBB\xBFREGEDIT4\n" + kSection + "@=\"20.0\"\n", true, "20.0"},
      {"escapes", "REGEDIT4\n" + kSection + "@=\"a\\\"b\\\\c\"\n", true, "a\"b\\c"},
      {"path in other case",
       "REGEDIT4\n[hkey_classes_root\\SOFTWARE\\hollisfen\\BRIMWAVE\\currentversion]\n@=\"20.0\"\n",
       true, "20.0"},
      {"named values are not the default", "REGEDIT4\n" + kSection + "\"Name\"=\"x\"\n@=\"20.0\"\n",
       true, "20.0"},
      {"empty default", "REGEDIT4\n" + kSection + "@=\"\"\n", true, ""},
      {"no default value", "REGEDIT4\n" + kSection + "\"Name\"=\"x\"\n", false, ""},
      {"a sub key is another key",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\CurrentVersion\\Sub]\n"
       "@=\"20.0\"\n",
       false, ""},
      {"a parent key is another key",
       "REGEDIT4\n[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave]\n@=\"20.0\"\n", false, ""},
      {"another root",
       "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Hollisfen\\Brimwave\\CurrentVersion]\n"
       "@=\"20.0\"\n",
       false, ""},
      {"deleted key",
       "REGEDIT4\n[-HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\CurrentVersion]\n"
       "@=\"20.0\"\n",
       false, ""},
      {"not a string", "REGEDIT4\n" + kSection + "@=dword:00000001\n", false, ""},
      {"later removal wins", "REGEDIT4\n" + kSection + "@=\"20.0\"\n" + kSection + "@=-\n", false,
       ""},
      {"later value wins", "REGEDIT4\n" + kSection + "@=\"19.0\"\n" + kSection + "@=\"20.0\"\n",
       true, "20.0"},
      {"no closing quote", "REGEDIT4\n" + kSection + "@=\"20.0\n", false, ""},
      {"unknown header", "REGEDIT5\n" + kSection + "@=\"20.0\"\n", false, ""},
      {"header not first", "\nREGEDIT4\n" + kSection + "@=\"20.0\"\n", false, ""},
      {"empty file", "", false, ""},
  };
  for (const ExportCase& c : cases) {
    // Lives for one round, so the variable is restored before the next case.
    RegistryFile file(c.content);
    const Read got = ReadKey(kKey);
    EXPECT_EQ(got.found, c.wantedFound) << c.what;
    EXPECT_EQ(got.value, c.wantedValue) << c.what;
  }
}

TEST(RegistryExport, CutsAValueAtTheBufferEnd) {
  // Must stay longer than kRegistryValueSize, or nothing would be cut.
  const std::string longValue(700, 'v');
  RegistryFile file("REGEDIT4\n" + kSection + "@=\"" + longValue + "\"\n");
  const Read got = ReadKey(kKey);
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.value, std::string(kRegistryValueSize, 'v'));
}

TEST(RegistryExport, NoFileMeansNoValue) {
  {
    RegistryFile file("REGEDIT4\n" + kSection + "@=\"20.0\"\n");
    // The variable still names the path; only the file is gone.
    unlink(file.Path().c_str());
    EXPECT_FALSE(ReadKey(kKey).found) << "missing file";
  }
  // Needed after the block, since the destructor may have put back an earlier setting.
  unsetenv("WHEREWIT_REGISTRY");
  EXPECT_FALSE(ReadKey(kKey).found) << "variable not set";
  setenv("WHEREWIT_REGISTRY", "/nonexistent/dir", 1);
  EXPECT_FALSE(ReadKey(kKey).found) << "unreadable path";
  unsetenv("WHEREWIT_REGISTRY");
}

TEST(Preference, ReadsUnderTheApplicationVersion) {
  RegistryFile file(PreferencesExport("fr-FR"));
  char value[kRegistryValueSize + 1] = "unchanged";
  EXPECT_TRUE(ReadPreference("LangID", value));
  EXPECT_STREQ(value, "fr-FR");
}

TEST(Preference, LeavesTheResultAloneWhenItCannotRead) {
  // Holds the preference but no CurrentVersion key, so the 20.0 in its path cannot be learned.
  RegistryFile file(
      "REGEDIT4\n[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\20.0\\"
      "Preferences\\LangID]\n@=\"fr-FR\"\n");
  char value[kRegistryValueSize + 1] = "unchanged";
  EXPECT_FALSE(ReadPreference("LangID", value)) << "no version key";
  EXPECT_FALSE(ReadPreference("", value));
  EXPECT_FALSE(ReadPreference(nullptr, value));
  // Same path, now with the version key, so the next failure comes from the preference name alone.
  file.Write(PreferencesExport("fr-FR"));
  EXPECT_FALSE(ReadPreference("Other", value)) << "no such preference";
  // One check covers all four failed calls, since any write would have lasted until here.
  EXPECT_STREQ(value, "unchanged");
}

}  // namespace
