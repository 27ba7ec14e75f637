// Cost of the per-request work of the cloud protocol: parsing the URL,
// signing the request and turning a reply into compact JSON text.
#include <benchmark/benchmark.h>

#include <cstring>

#include "cloud/JsonValues.h"
#include "cloud/RequestSigner.h"
#include "devhost/Values.h"
#include "support/CQXURLParser.h"
#include "support/ProductVersion.h"

namespace {

// Shared by the parsing and signing benchmarks; its host is the first entry of serviceHosts in
// BenchKeys.
const char kUrl[] =
    "https://media.prod.test/v1/system/places?lat=48.856613000000&long=2.352222000000"
    "&place_data=true&locale=fr-FR";

SigningKeys BenchKeys() {
  SigningKeys keys;
  keys.serviceKey = "S3rv1ceKeyS3rv1ceKeyS3rv1ceKeyS3rv1ceKeyS3rv1ceKey";
  keys.fallbackKey = "fAllbk";
  // The array takes its length from kServiceHostCount: a count below six would not compile, while
  // a larger one would leave null entries for the loop below to assign.
  const char* hosts[kServiceHostCount] = {"media.prod.test",   "events.prod.test",
                                          "users.prod.test",   "media.stage.test",
                                          "events.stage.test", "users.stage.test"};
  for (int i = 0; i < kServiceHostCount; ++i) keys.serviceHosts[i] = hosts[i];
  return keys;
}

void BM_ParseUrl(benchmark::State& state) {
  for (auto _ : state) {
    // The parser is created and released in each iteration, so construction and the strlen are
    // timed along with the three getters.
    const ComPtr<CQXURLParser> url =
        CQXURLParser::Create(kUrl, static_cast<uint32_t>(std::strlen(kUrl)));
    const char* text = nullptr;
    benchmark::DoNotOptimize(url->GetHost(&text));
    benchmark::DoNotOptimize(url->GetPath(&text));
    benchmark::DoNotOptimize(url->GetQuery(&text));
  }
}
BENCHMARK(BM_ParseUrl);

void BM_SignPlacesRequest(benchmark::State& state) {
  // Keys and headers are built once outside the loop. With a fixed date, each iteration signs
  // identical input, and only the signing and its output string are timed.
  const SigningKeys keys = BenchKeys();
  ComPtr<devhost::Values> headers = devhost::Values::Create();
  headers->SetStringValue("Date", "Tue, 22 Dec 2026 17:00:00 GMT");
  headers->SetStringValue("X-ZTC-CLIENT-VERSION", WHEREWIT_VERSION_TEXT);
  for (auto _ : state) {
    CQXByteString out;
    SignWithKeys(keys, "vnt2", kUrl, kSigningGet, headers.Get(), out);
    benchmark::DoNotOptimize(out.Text());
  }
}
BENCHMARK(BM_SignPlacesRequest);

void BM_CompactPlaceData(benchmark::State& state) {
  // Parsed once, outside the timing. Each hex escape run in the text ends at a letter that is no
  // hex digit; a following a to f would be read as part of the escape.
  cJSON* reply = cJSON_Parse(
      "{\"place\":\"Paris\",\"place_data\":{\"city\":\"Paris\",\"region\":\"\xC3\x8Ele-de-France\","
      "\"country\":\"France\",\"code\":\"FR\",\"lat\":48.85341,\"long\":2.3488,"
      "\"population\":2138551,\"names\":[\"Paris\",\"Parigi\",\"Par\xC3\xADs\"]}}");
  // Points into reply, so reply may be deleted only after the loop.
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(reply, "place_data");
  for (auto _ : state) {
    char* text = CompactJsonText(data);
    benchmark::DoNotOptimize(text);
    // The text is an array the caller owns, so its release is part of the measured time.
    delete[] text;
  }
  cJSON_Delete(reply);
}
BENCHMARK(BM_CompactPlaceData);

}  // namespace
