// A requestor on the development host's manual clock, with a recording
// owner and scripted places transactions.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "RecordingOwner.h"
#include "ScriptedWherewit.h"
#include "devhost/HostContext.h"
#include "http/DateStamp.h"
#include "requests/PlaceRequestor.h"
#include "requests/Preference.h"

constexpr char kServerURLName[] = "config.CloudManager.ServerMediaURL";
constexpr char kServerURL[] = "http://127.0.0.1:9/";

class RequestorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devhost::ComBase::FlushQuarantine();
    objectsBefore_ = devhost::LiveObjects::Snapshot();
    devhost::HostConfig config;
    config.clock = devhost::ClockKind::kManual;
    config.runInstallers = false;  // no media database needed
    config.captureLog = true;
    config.logSink = [](const std::string&) {};
    host_ = devhost::HostContext::Create(config);
    ASSERT_TRUE(host_);
    ScriptedTransactions::Current() = &transactions_;
    ForgetProcessLocale();
  }

  void TearDown() override {
    if (requestor_) {
      requestor_->Close();
      requestor_->Release();
      requestor_ = nullptr;
    }
    transactions_.made.clear();
    ScriptedTransactions::Current() = nullptr;
    DateStamp::SetClock(nullptr);
    if (host_) {
      host_->Shutdown();
      host_.Reset();
    }
    devhost::ComBase::FlushQuarantine();
    // Nothing the requestor took from the host may outlive it.
    const auto left =
        devhost::LiveObjects::Difference(objectsBefore_, devhost::LiveObjects::Snapshot());
    for (const auto& entry : left) {
      ADD_FAILURE() << "host objects of class " << entry.first << " left: " << entry.second;
    }
  }

  devhost::HostContext& Host() { return *host_.Get(); }
  IUnknown* Context() { return host_->Unknown(); }

  // Creates and initialises the requestor; the server URL property is set
  // first unless the test says otherwise.
  // The real places transaction instead of the scripted one when asked.
  HRESULT Start(bool withServerURL = true, bool realTransaction = false) {
    if (withServerURL) Host().Registry().SetString(kServerURLName, kServerURL);
    requestor_ = PlaceRequestor::Create().Detach();
    if (!realTransaction) requestor_->SetProtocolFactory(&ScriptedTransactions::Make);
    return requestor_->Init(Context(), &owner_);
  }

  // A request for asset id at (lat, lon), cache coordinates the same.
  void Enqueue(int64_t assetId, double latitude = 48.8566, double longitude = 2.3522) {
    PlaceRequest* request = new PlaceRequest;
    request->libraryId = 1;
    request->assetId = assetId;
    request->latitude = latitude;
    request->longitude = longitude;
    request->cacheLatitude = latitude;
    request->cacheLongitude = longitude;
    EXPECT_EQ(requestor_->Enqueue(request), QX_S_OK);
  }

  // Moves the manual clock, running what falls due (and queued
  // notifications).
  void Advance(uint64_t ms) { Host().Loop().AdvanceBy(ms); }

  ScriptedWherewit* Transaction() { return transactions_.Last(); }
  // Requests sent through every transaction so far.
  size_t SentCount() {
    size_t count = 0;
    for (const auto& made : transactions_.made) count += made->sent.size();
    return count;
  }

  // The next request goes out exactly delayMs from now: not a millisecond
  // earlier. Leaves the clock at the send.
  void ExpectNextSendAfter(uint64_t delayMs, const std::string& what = "") {
    const size_t before = SentCount();
    if (delayMs > 0) {
      Advance(delayMs - 1);
      ASSERT_EQ(SentCount(), before) << what << ": sent before " << delayMs << " ms";
    }
    Advance(1);
    ASSERT_EQ(SentCount(), before + 1) << what << ": not sent at " << delayMs << " ms";
  }

  size_t PendingDispatches() { return Host().Schedule().Pending(); }

  IQXPlaceResponse* Response() { return static_cast<IQXPlaceResponse*>(requestor_); }

  ScriptedTransactions transactions_;
  RecordingOwner owner_;
  PlaceRequestor* requestor_ = nullptr;
  ComPtr<devhost::HostContext> host_;
  std::map<std::string, long> objectsBefore_;
};
