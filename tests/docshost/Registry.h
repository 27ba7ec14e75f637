// The host's property registry: dotted names in a tree of integers, strings
// and composites, and the watches that announce changes and new children
// through the event loop.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "EventLoop.h"

namespace docshost {

// Watch keeps a pointer to the registry, which is defined after it.
class Registry;

// One subscription of the plug-in's: a list of property ids and the response to call. It enters
// itself in the registry when built and leaves when destroyed, so its lifetime is that of the
// references held on it.
class Watch : public Object<Watch, IQXPropertyWatch> {
 public:
  Watch(Registry* registry, uint32_t serial);
  ~Watch() override;
  void* Face(const QXGUID& iid);
  HRESULT QXCALL SetResponse(IQXPropWatchResponse* response) override;
  // The numbers count positions with IUnknown's three methods as 0 to 2: SetResponse is 3, these
  // are 4 and 5, and WatchId is 6.
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL WatchId(uint32_t id) override;

  // Compares ids exactly; Announce passes the parent's id for an addition and the property's own
  // id for a change.
  bool Watches(uint32_t id) const;
  IQXPropWatchResponse* Response() const { return response_; }
  uint32_t Serial() const { return serial_; }

 private:
  Registry* registry_;
  uint32_t serial_;
  IQXPropWatchResponse* response_ = nullptr;  // no reference, as the docs say
  // May hold an id twice without a second announcement, since only its presence is tested.
  std::vector<uint32_t> ids_;
};

class Registry : public Object<Registry, IQXPropertyRegistry> {
 public:
  // A property's type decides which getter succeeds; composites have no value of their own.
  enum Type : uint32_t { kInteger = 1, kString = 2, kComposite = 3 };
  explicit Registry(EventLoop* loop);
  void* Face(const QXGUID& iid);

  HRESULT QXCALL CreateWatch(IQXPropertyWatch** watch) override;
  uint32_t QXCALL AddComposite(const char* name) override;
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetIntegerByName(const char* name, uint32_t* value) override;
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetStringByName(const char* name, IQXByteBuffer** value) override;
  HRESULT QXCALL Reserved12() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved13() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved14() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved15() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved16() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved17() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved18() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved19() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved20() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved21() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved22() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved23() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved24() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved25() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved26() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetNameById(uint32_t id, IQXByteBuffer** name) override;
  uint32_t QXCALL GetIdByName(const char* name) override;

  // The host's own side; each change is announced to the watches.
  void SetString(const std::string& name, const std::string& value);
  void SetInteger(const std::string& name, uint32_t value);

  // Called from Watch's constructor. No reference is taken, so the list does not keep a watch
  // alive.
  void Attach(Watch* watch) { watches_.push_back(watch); }
  void Detach(Watch* watch);
  // Falls only when a watch is destroyed, so a count above zero means that some watch is still
  // referenced.
  size_t LiveWatches() const { return watches_.size(); }

 private:
  // Holds the full dotted name, not just its last part. Only the field that matches type is
  // meaningful, and parent is 0 at the top level.
  struct Property {
    std::string name;
    uint32_t type;
    uint32_t parent;
    uint32_t integer = 0;
    std::string text;
  };
  uint32_t Ensure(const std::string& name, uint32_t type);
  void Announce(bool added, uint32_t id, uint32_t type, uint32_t parent);

  EventLoop* loop_;
  // Ensure fills this map and byName_ together and nothing is erased from either, so an id found
  // by name has its property here.
  std::map<uint32_t, Property> properties_;
  std::map<std::string, uint32_t> byName_;
  std::vector<Watch*> watches_;
  // Starts at 1 because 0 is the answer for no property and for no parent.
  uint32_t nextId_ = 1;
  // Raised before each use and not reused when a watch goes, which lets a posted task recognise
  // its own watch.
  uint32_t watchSerial_ = 0;
};

}  // namespace docshost
