// Small recording objects for the devhost tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "devhost/ComObject.h"

namespace devhost_test {

// A scheduler callback that appends its tag to a log when it runs.
class RecordingCallback final : public devhost::ComObject<IQXCallback> {
 public:
  // The log may be null for tests that look only at the run count. It is not owned and must
  // outlive the last run.
  RecordingCallback(std::vector<std::string>* log, std::string tag)
      : ComObject("RecordingCallback"), log_(log), tag_(std::move(tag)) {}
  HRESULT QXCALL Run() override {
    ++runs;
    if (log_) log_->push_back(tag_);
    // The hook comes last, so it finds this run already counted and logged, and it may schedule
    // the callback again.
    if (onRun) onRun();
    return QX_S_OK;
  }
  int runs = 0;
  std::function<void()> onRun;

 protected:
  void* FindInterface(const QXGUID& iid) override {
    // Both ids give the same pointer. The explicit cast matters because the result travels as
    // void*, which loses the type.
    if (iid == IUnknown::iid || iid == IQXCallback::iid) return static_cast<IQXCallback*>(this);
    return nullptr;
  }

 private:
  std::vector<std::string>* log_;
  std::string tag_;
};

inline ComPtr<RecordingCallback> MakeCallback(std::vector<std::string>* log, std::string tag) {
  return ComPtr<RecordingCallback>::Adopt(devhost::NewObject<RecordingCallback>(log, tag));
}

// A watch response that writes every notification as one line.
class RecordingResponse final : public devhost::ComObject<IQXPropWatchResponse> {
 public:
  // Unlike RecordingCallback, this class needs a log: the notifications write to it without a
  // check.
  explicit RecordingResponse(std::vector<std::string>* log)
      : ComObject("RecordingResponse"), log_(log) {}
  HRESULT QXCALL PropertyAdded(uint32_t id, uint32_t type, uint32_t parent) override {
    // Tests compare these lines as whole strings, so a change of wording or order here must be
    // made in their expectations too.
    log_->push_back("added " + std::to_string(id) + " type " + std::to_string(type) + " parent " +
                    std::to_string(parent));
    return QX_S_OK;
  }
  HRESULT QXCALL PropertyModified(uint32_t id, uint32_t type, uint32_t parent) override {
    log_->push_back("modified " + std::to_string(id) + " type " + std::to_string(type) +
                    " parent " + std::to_string(parent));
    return QX_S_OK;
  }
  HRESULT QXCALL PropertyDeleted(uint32_t id, uint32_t parent) override {
    // A deletion is reported without a type, so its line is shorter than the other two.
    log_->push_back("deleted " + std::to_string(id) + " parent " + std::to_string(parent));
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXPropWatchResponse::iid) {
      return static_cast<IQXPropWatchResponse*>(this);
    }
    return nullptr;
  }

 private:
  // Not owned; it must stay alive as long as notifications can arrive.
  std::vector<std::string>* log_;
};

}  // namespace devhost_test
