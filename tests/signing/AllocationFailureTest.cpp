// Out of memory while parsing a URL, signing a request or loading the
// settings: each allocation fails in turn; the outcome is either complete
// or the documented failure, and nothing leaks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "cloud/RequestSigner.h"
#include "devhost/testing/AllocationTorture.h"
#include "support/CQXURLParser.h"
#include "testkit/TempDir.h"

namespace {

using devhost::testing::AllocationFailureTest;
using devhost::testing::Torture;

// Mixed-case host, a port, an escaped space and an empty parameter between the two '&'. Pass
// sizeof kUrl - 1 as the length, to leave out the terminator.
const char kUrl[] = "https://Media.Prod.Test:8443/v1/a%20b/places?lat=1&long=2&&locale=EN";

// The pointers refer to string literals, so the keys own nothing. Every host slot is filled, which
// leaves none null.
SigningKeys Keys() {
  SigningKeys keys;
  keys.serviceKey = "S3rv1ceKeyS3rv1ceKeyS3rv1ceKeyS3rv1ceKeyS3rv1ceKey";
  keys.fallbackKey = "fAllbk";
  for (const char*& host : keys.serviceHosts) host = "media.prod.test";
  return keys;
}

TEST_F(AllocationFailureTest, ParserIsWholeOrNotMade) {
  Torture t;
  t.Run([] {
    const ComPtr<CQXURLParser> url = CQXURLParser::Create(kUrl, sizeof kUrl - 1);
    // Not made at all: the allocation failed.
    if (!url) return true;
    const char* text = nullptr;
    // The host keeps its case and leaves out the port. The four parameters are lat, long, the
    // empty one and locale.
    return url->GetHost(&text) == 15 && std::strncmp(text, "Media.Prod.Test", 15) == 0 &&
           url->GetPathSegmentCount() == 3 && url->GetQueryParamCount() == 4;
  });
  Expect(t);
}

// The reference is signed before the torture starts and copied to a stack buffer, where 49
// characters and the terminator fit in 64. The comparison inside the run therefore allocates
// nothing itself.
TEST_F(AllocationFailureTest, SignAppendsTheWholeValueOrNothing) {
  const SigningKeys keys = Keys();
  CQXByteString reference;
  SignWithKeys(keys, "vnt2", kUrl, kSigningGet, nullptr, reference);
  ASSERT_EQ(reference.Length(), 49);
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%s", reference.Text());

  Torture t;
  t.Run([&] {
    CQXByteString out;
    SignWithKeys(keys, "vnt2", kUrl, kSigningGet, nullptr, out);
    return out.IsEmpty() || std::strcmp(out.Text(), wanted) == 0;
  });
  Expect(t);
}

// The file and its path are made outside the run, so the failing allocations fall in the load.
TEST_F(AllocationFailureTest, SettingsLoadOrSayWhy) {
  testkit::TempDir dir("torture-settings");
  const std::string path = dir / "settings.ini";
  ASSERT_TRUE(
      testkit::WriteFile(path,
                         "service_key = S3rv1ceKeyS3rv1ceKeyS3rv1ceKeyS3rv1ceKeyS3rv1ceKey\n"
                         "fallback_key = fAllbk\nservice_hosts = a,b,c,d,e,f\n",
                         0600));
  Torture t;
  t.Run([&] {
    ServiceSettings settings;
    SettingsProblem problem;
    if (LoadServiceSettings(path.c_str(), &settings, &problem)) {
      // The sixth host is the last value in the file, so finding it shows that the list was read
      // to its end.
      return std::strcmp(settings.serviceHosts[5], "f") == 0;
    }
    // Any other reason, such as a missing key, would blame the file for a lack of memory and fails
    // the run.
    return std::strcmp(problem.reason, "out of memory while reading it") == 0;
  });
  Expect(t);
}

}  // namespace
