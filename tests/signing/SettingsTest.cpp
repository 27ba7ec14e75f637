// The signing settings: the file format, the file checks, where the file
// is looked for, and the process-wide keys (checked in a child process, so
// that "loaded once" and "one message" can be seen).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/RequestSigner.h"
#include "cloud/ServiceSettings.h"
#include "testkit/TempDir.h"

namespace {

const std::string kKey50 = "K0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM";  // 50
// Holds '#' and '=' on purpose, to show that neither ends a value.
const std::string kKey6 = "Fb#k=6";
// The uneven spaces around the commas must be trimmed by the parser.
const std::string kHosts =
    "media.p.test, events.p.test ,users.p.test,media.s.test,"
    "  events.s.test,users.s.test";

std::string Settings(const std::string& service = kKey50, const std::string& fallback = kKey6,
                     const std::string& hosts = kHosts) {
  return "service_key = " + service + "\nfallback_key = " + fallback +
         "\nservice_hosts = " + hosts + "\n";
}

// Compares raw bytes, padding included, so a leftover in any member shows without naming the
// members here.
bool AllZero(const ServiceSettings& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&s);
  for (size_t i = 0; i < sizeof s; ++i) {
    if (p[i]) return false;
  }
  return true;
}

TEST(SettingsParse, AcceptedForms) {
  struct Row {
    const char* name;
    std::string text;
  } rows[] = {
      {"plain", Settings()},
      {"comments, blank lines, section, CRLF",
       "# signing settings\r\n; another comment\r\n\r\n  [Wherewit]  \r\n"
       "service_key=" +
           kKey50 + "\r\n\tfallback_key =\t" + kKey6 + "\r\nservice_hosts = " + kHosts + "\r\n"},
      {"any order, no final line feed",
       "service_hosts = " + kHosts + "\nfallback_key = " + kKey6 + "\nservice_key = " + kKey50},
  };
  for (const Row& r : rows) {
    ServiceSettings s;
    SettingsProblem problem;
    ASSERT_TRUE(
        ParseServiceSettings(r.text.data(), static_cast<uint32_t>(r.text.size()), &s, &problem))
        << r.name << ": " << problem.reason;
    EXPECT_EQ(s.serviceKey, kKey50) << r.name;
    EXPECT_EQ(s.fallbackKey, kKey6) << r.name << ": '=' and '#' inside a value are kept";
    const char* wanted[] = {"media.p.test", "events.p.test", "users.p.test",
                            "media.s.test", "events.s.test", "users.s.test"};
    // Hosts are checked through Keys(), the form that SignWithKeys takes.
    const SigningKeys keys = s.Keys();
    for (int i = 0; i < kServiceHostCount; ++i) {
      EXPECT_STREQ(keys.serviceHosts[i], wanted[i]) << r.name << " host " << i;
    }
  }
}

// Each row has a part of the expected message, not all of it. The same loop checks that neither
// key is repeated in the message and that the output is cleared.
TEST(SettingsParse, RefusedFormsNameTheProblemAndNoKey) {
  // One character short of the required 50.
  const std::string k49 = kKey50.substr(0, 49);
  struct Row {
    const char* name;
    std::string text;
    const char* reason;
  } rows[] = {
      {"empty", "", "service_key missing"},
      {"no fallback key", "service_key = " + kKey50 + "\nservice_hosts = " + kHosts,
       "fallback_key missing"},
      {"no hosts", "service_key = " + kKey50 + "\nfallback_key = " + kKey6,
       "service_hosts missing"},
      {"short service key", Settings(k49),
       "line 1: service_key must be 50 characters long, found 49"},
      {"long fallback key", Settings(kKey50, kKey6 + "x"),
       "line 2: fallback_key must be 6 characters long, found 7"},
      {"space inside a key", Settings(kKey50.substr(0, 20) + " " + kKey50.substr(21)),
       "service_key must be printable ASCII"},
      {"key given twice", Settings() + "fallback_key = " + kKey6 + "\n",
       "line 4: fallback_key given twice"},
      {"unknown key", Settings() + "service_kee = x\n", "line 4: unknown key"},
      // The text before "=" may be part of a key; it is never repeated.
      {"line without a name", kKey50 + "=\n" + Settings(), "line 1: unknown key"},
      {"line without =", kKey50 + "\n" + Settings(), "line 1: expected \"key = value\""},
      {"other section", "[other]\n" + Settings(), "line 1: unknown section"},
      {"five hosts", Settings(kKey50, kKey6, "a,b,c,d,e"),
       "must name 6 hosts separated by commas, found 5"},
      {"seven hosts", Settings(kKey50, kKey6, "a,b,c,d,e,f,g"), "found 7"},
      {"empty host", Settings(kKey50, kKey6, "a,b, ,d,e,f"), "host 3 is empty"},
      {"capital host", Settings(kKey50, kKey6, "a,b,c,D.test,e,f"),
       "host 4 is not a lower-case host name"},
      {"host with a space", Settings(kKey50, kKey6, "a,b,c,d,e e,f"),
       "host 5 is not a lower-case host name"},
  };
  for (const Row& r : rows) {
    ServiceSettings s;
    SettingsProblem problem;
    EXPECT_FALSE(
        ParseServiceSettings(r.text.data(), static_cast<uint32_t>(r.text.size()), &s, &problem))
        << r.name;
    const std::string reason = problem.reason;
    EXPECT_NE(reason.find(r.reason), std::string::npos)
        << r.name << ": wanted \"" << r.reason << "\" in \"" << reason << "\"";
    // The first 12 characters are enough to catch a key that is repeated in part or cut off,
    // including the 49-character one.
    EXPECT_EQ(reason.find(kKey50.substr(0, 12)), std::string::npos) << r.name << ": " << reason;
    EXPECT_EQ(reason.find(kKey6), std::string::npos) << r.name << ": " << reason;
    EXPECT_TRUE(AllZero(s)) << r.name << ": a refused text leaves nothing behind";
  }
}

// Gives each test a directory of its own for settings files.
class SettingsFileTest : public ::testing::Test {
 protected:
  // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value. The
  // path comes back even when writing failed.
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(testkit::WriteFile(path, text, mode)) << path;
    return path;
  }

  // Must stay declared before dir_, which is initialised from it.
  testkit::TempDir temp_{"wherewit-settings"};
  std::string dir_ = temp_.Path();
};

TEST_F(SettingsFileTest, PermissionsAndKinds) {
  struct Row {
    const char* name;
    mode_t mode;
    bool ok;
    const char* reason;
  } rows[] = {
      {"owner only", 0600, true, ""},
      {"owner read only", 0400, true, ""},
      {"group may read", 0640, false, "group or others may read or write it (mode 640)"},
      {"group may write", 0620, false, "(mode 620)"},
      {"others may read", 0604, false, "(mode 604)"},
      {"others may write", 0602, false, "(mode 602)"},
  };
  for (const Row& r : rows) {
    const std::string path = Write(std::string(r.name) + ".ini", Settings(), r.mode);
    ServiceSettings s;
    SettingsProblem problem;
    EXPECT_EQ(LoadServiceSettings(path.c_str(), &s, &problem), r.ok) << r.name;
    // Rows that load have an empty reason, which is found in any text, so this check matters for
    // the refused rows alone.
    EXPECT_NE(std::string(problem.reason).find(r.reason), std::string::npos)
        << r.name << ": " << problem.reason;
    if (r.ok) {
      EXPECT_EQ(s.serviceKey, kKey50) << r.name;
    }
  }
}

TEST_F(SettingsFileTest, MissingDirectoryPipeAndTooLarge) {
  const std::string fifo = dir_ + "/pipe.ini";
  // No one opens the other end of this pipe, so a plain blocking open for reading would hang the
  // test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 70000 bytes is over the limit of 65536. The content is one long comment, so without the size
  // check the message would be about a missing key instead.
  const std::string big = Write("big.ini", std::string(70000, '#'), 0600);
  struct Row {
    std::string path;
    const char* reason;
  } rows[] = {
      {dir_ + "/none.ini", "no such file"},
      {dir_, "not a regular file"},
      {fifo, "not a regular file"},  // and the open does not wait for a writer
      {big, "larger than 65536 bytes"},
  };
  for (const Row& r : rows) {
    ServiceSettings s;
    SettingsProblem problem;
    EXPECT_FALSE(LoadServiceSettings(r.path.c_str(), &s, &problem)) << r.path;
    EXPECT_NE(std::string(problem.reason).find(r.reason), std::string::npos)
        << r.path << ": " << problem.reason;
  }
}

TEST_F(SettingsFileTest, FileOfAnotherUserIsRefused) {
  const std::string path = Write("other.ini", Settings(), 0600);
  // Root gives the file to user 65534; anyone else tries to give it to root, which is normally
  // refused, and the test is skipped. A group of -1 leaves the group as it is.
  if (chown(path.c_str(), geteuid() == 0 ? 65534 : 0, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "cannot give the file to another user here";
  }
  ServiceSettings s;
  SettingsProblem problem;
  EXPECT_FALSE(LoadServiceSettings(path.c_str(), &s, &problem));
  // The mode is 0600, so the owner is the one thing left to refuse.
  EXPECT_STREQ(problem.reason, "not owned by the current user");
}

TEST(SettingsPath, EnvironmentFirstThenBesideTheModule) {
  const char* saved = std::getenv("WHEREWIT_SETTINGS");
  // Copied at once, because changing the variable may invalidate the pointer from getenv.
  // Afterwards saved is only tested for null.
  const std::string keep = saved ? saved : "";

  setenv("WHEREWIT_SETTINGS", "/some/where/keys.ini", 1);
  char* path = ServiceSettingsPath();
  ASSERT_TRUE(path);
  EXPECT_STREQ(path, "/some/where/keys.ini");
  // The caller owns the returned path and frees it with delete[].
  delete[] path;

  unsetenv("WHEREWIT_SETTINGS");
  path = ServiceSettingsPath();
  ASSERT_TRUE(path);
  // This test program is the module that holds the code here.
  char self[4096] = {0};
  // readlink writes no terminator; the zeroed array and the size less one supply it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string wanted = self;
  // The + 1 keeps the slash, so only the program's name is replaced.
  wanted = wanted.substr(0, wanted.rfind('/') + 1) + "wherewit.ini";
  // Only the directory is resolved, since the settings file need not exist and realpath would then
  // fail. Links are followed so that the result can match /proc/self/exe. This buffer comes from
  // malloc and needs free, unlike path.
  char* resolvedDir =
      realpath(std::string(path).substr(0, std::string(path).rfind('/')).c_str(), nullptr);
  ASSERT_TRUE(resolvedDir) << path;
  EXPECT_EQ(std::string(resolvedDir) + "/wherewit.ini", wanted);
  std::free(resolvedDir);
  delete[] path;

  // If the variable was not set before, the unsetenv above has already restored that state.
  if (saved) setenv("WHEREWIT_SETTINGS", keep.c_str(), 1);
}

// --- The process-wide keys, seen from a child process -------------------

const char kChildVariable[] = "WHEREWIT_SIGNING_CHILD";
// The host is the first one in kHosts, so it is a service host under the settings that Settings()
// writes.
const char kChildUrl[] = "https://media.p.test/v1/system/places?lat=1&long=2";

// Runs in the child only: signs from several threads at once, which all
// race for the first load, and prints the value they agree on.
TEST(DeploymentChild, SignFromThreads) {
  // In an ordinary run the variable is missing and the test skips; RunChild sets it.
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by DeploymentKeys tests";
  // Both vectors have their full size before a thread starts, and each thread writes its own
  // element, so no lock is needed.
  std::vector<std::string> values(8);
  std::vector<const SigningKeys*> sets(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < values.size(); ++i) {
    // The index is captured by value; by reference, a thread could read it after the loop had
    // moved on.
    threads.emplace_back([&, i] {
      CQXByteString out;
      Sign("vnt2", kChildUrl, kSigningGet, nullptr, out);
      values[i] = out.Text();
      sets[i] = &DeploymentSigningKeys();
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 1; i < values.size(); ++i) {
    EXPECT_EQ(values[i], values[0]);
    // Equal addresses show one shared set of keys, not several loads with equal contents.
    EXPECT_EQ(sets[i], sets[0]);
  }
  CQXByteString again;
  Sign("vnt2", kChildUrl, kSigningGet, nullptr, again);
  EXPECT_EQ(again.Text(), values[0]);
  // RunChild looks for these two prefixes in the output, so change them together.
  std::printf("VALUE=%s\n", values[0].c_str());
  std::printf("USABLE=%d\n", DeploymentSettingsUsable() ? 1 : 0);
}

// The defaults describe a child that never ran, so an early return from RunChild fails the
// callers' check for status 0.
struct ChildRun {
  int status = -1;
  std::string value;    // what the child signed
  bool usable = false;  // what DeploymentSettingsUsable said
  std::string errors;   // its standard error
};

// Starts this same program again through the shell, limited to the DeploymentChild tests. Keys are
// loaded once per process, so each settings file needs a fresh one. Standard output is read
// through the pipe and standard error goes to errorFile.
ChildRun RunChild(const std::string& settingsPath, const std::string& errorFile) {
  char self[4096] = {0};
  ChildRun run;
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return run;
  // The single quotes let a path carry spaces, a line feed or an escape byte to the child
  // unchanged. A path that itself has a single quote would end the quoting, so callers must not
  // pass one.
  const std::string command = std::string(kChildVariable) + "=1 WHEREWIT_SETTINGS='" +
                              settingsPath + "' '" + self +
                              "' --gtest_filter=DeploymentChild.* 2>'" + errorFile + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    if (std::strncmp(line, "VALUE=", 6) == 0) {
      run.value = line + 6;
      while (!run.value.empty() && run.value.back() == '\n') run.value.pop_back();
    }
    if (std::strncmp(line, "USABLE=1", 8) == 0) run.usable = true;
  }
  // pclose waits for the child to end, so the error file is complete when it is read below. A
  // status of 0 also means that the child's own checks passed.
  run.status = pclose(pipe);
  std::ifstream in(errorFile);
  std::stringstream all;
  all << in.rdbuf();
  run.errors = all.str();
  return run;
}

// The search resumes one character after each match, so overlapping matches count too. The word
// must not be empty.
size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The child signs with the keys it loaded by itself; the same file is then loaded here and signed
// with directly, and the two values must agree.
TEST_F(SettingsFileTest, DeploymentKeysSignWithTheFile) {
  const std::string path = Write("good.ini", Settings(), 0600);
  ChildRun run = RunChild(path, dir_ + "/stderr.txt");
  ASSERT_EQ(run.status, 0) << run.errors;
  // Good settings are accepted without a message.
  EXPECT_EQ(Count(run.errors, "wherewit:"), 0u) << run.errors;
  EXPECT_TRUE(run.usable);

  ServiceSettings s;
  SettingsProblem problem;
  ASSERT_TRUE(LoadServiceSettings(path.c_str(), &s, &problem));
  CQXByteString wanted;
  SignWithKeys(s.Keys(), "vnt2", kChildUrl, kSigningGet, nullptr, wanted);
  EXPECT_EQ(run.value, wanted.Text());
}

TEST_F(SettingsFileTest, DeploymentKeysWithoutValidSettings) {
  // Each file has a single fault: this one has valid text and a mode that is too open, the next
  // has the right mode and a key of 49 characters.
  const std::string open = Write("open.ini", Settings(), 0644);
  const std::string bad = Write("bad.ini", Settings(kKey50.substr(0, 49)), 0600);
  struct Row {
    std::string path;
    const char* reason;
    std::string shownPath;  // "" when the path is shown as it is
  } rows[] = {
      {open, "group or others may read or write it", ""},
      {bad, "service_key must be 50 characters long", ""},
      {dir_ + "/none.ini", "no such file", ""},
      // A path from the environment is outside text: it cannot break the line.
      {dir_ + "/none\n summary done=9\x1b[2J.ini", "no such file",
       dir_ + "/none\\n summary done=9\\x1b[2J.ini"},
  };
  // The braces leave the host pointers null. The value signed with these keys is what every row's
  // child must print.
  SigningKeys empty{};
  empty.serviceKey = "";
  empty.fallbackKey = "";
  CQXByteString wanted;
  SignWithKeys(empty, "vnt2", kChildUrl, kSigningGet, nullptr, wanted);

  for (const Row& r : rows) {
    // The shell empties stderr.txt at each start, so the counts below cover this row's child
    // alone.
    ChildRun run = RunChild(r.path, dir_ + "/stderr.txt");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(Count(run.errors, "wherewit: signing settings"), 1u) << "one message per process\n"
                                                                   << run.errors;
    // For the last row the message must show a backslash and an n where the path has a real line
    // feed.
    EXPECT_NE(run.errors.find(r.shownPath.empty() ? r.path : r.shownPath), std::string::npos)
        << run.errors;
    // The single line feed is the one that ends the message, so nothing in the path or the reason
    // has split it.
    EXPECT_EQ(Count(run.errors, "\n"), 1u) << "one line\n" << run.errors;
    EXPECT_NE(run.errors.find(r.reason), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find(kKey50.substr(0, 12)), std::string::npos) << "no key in messages";
    EXPECT_EQ(run.value, wanted.Text()) << "signed with the empty key: " << r.path;
    // Signing still gives a value here, so this flag is what tells a caller that the settings
    // failed.
    EXPECT_FALSE(run.usable) << "the requestor would send: " << r.path;
    EXPECT_NE(run.errors.find("no place requests are sent"), std::string::npos) << run.errors;
  }
}

}  // namespace
