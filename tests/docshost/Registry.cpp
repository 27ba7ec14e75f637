/*
 * Keeps a tree of dotted names that the plug-in reads and the host writes, and tells watches about
 * changes. A write goes through Ensure, which creates the name and its missing parents, and
 * Announce then posts one task to the event loop for each watch concerned. The callbacks carry ids
 * and a type but no value, so a listener has to read the value back. Watches join and leave the
 * list in their constructor and destructor, so the registry must outlive them.
 */
#include "Registry.h"

#include <algorithm>

#include "Values.h"

namespace docshost {

Watch::Watch(Registry* registry, uint32_t serial)
    : Object("Watch"), registry_(registry), serial_(serial) {
  registry_->Attach(this);
}

Watch::~Watch() {
  registry_->Detach(this);
}

void* Watch::Face(const QXGUID& iid) {
  return Is(iid, QXIID_IUnknown) ? static_cast<IQXPropertyWatch*>(this) : nullptr;
}

HRESULT Watch::SetResponse(IQXPropWatchResponse* response) {
  response_ = response;
  return QX_S_OK;
}

// Covers changes to this property and new direct children, not deeper ones. Id 0 is refused
// because it stands for no property. The name is looked up only for the note.
HRESULT Watch::WatchId(uint32_t id) {
  if (id == 0) return QX_E_INVALIDARG;
  ComPtr<IQXByteBuffer> name;
  registry_->GetNameById(id, name.Put());
  Note("watched: " + BufferText(name.Get()));
  ids_.push_back(id);
  return QX_S_OK;
}

bool Watch::Watches(uint32_t id) const {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

Registry::Registry(EventLoop* loop) : Object("Registry"), loop_(loop) {}

void* Registry::Face(const QXGUID& iid) {
  if (Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXPropertyRegistry>())) {
    return static_cast<IQXPropertyRegistry*>(this);
  }
  return nullptr;
}

void Registry::Detach(Watch* watch) {
  watches_.erase(std::remove(watches_.begin(), watches_.end(), watch), watches_.end());
}

HRESULT Registry::CreateWatch(IQXPropertyWatch** watch) {
  if (!watch) return QX_E_POINTER;
  *watch = new Watch(this, ++watchSerial_);
  return QX_S_OK;
}

// Recurses on the part before the last dot, so parents get their ids first: in an empty registry
// a.b.c makes a = 1, a.b = 2 and a.b.c = 3. An existing name returns at once and keeps its type.
uint32_t Registry::Ensure(const std::string& name, uint32_t type) {
  auto found = byName_.find(name);
  if (found != byName_.end()) return found->second;
  uint32_t parent = 0;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) parent = Ensure(name.substr(0, dot), kComposite);
  const uint32_t id = nextId_++;
  Property p;
  p.name = name;
  p.type = type;
  p.parent = parent;
  properties_[id] = p;
  byName_[name] = id;
  if (parent) Announce(true, id, type, parent);
  return id;
}

void Registry::Announce(bool added, uint32_t id, uint32_t type, uint32_t parent) {
  // Delivered from the loop, one at a time, never inside a call of the
  // plug-in's. A watch released by then announces nothing.
  const uint32_t watched = added ? parent : id;
  for (Watch* w : watches_) {
    if (!w->Watches(watched)) continue;
    // The task carries the serial, not the pointer: the watch may be gone before it runs, and a
    // new one could get the same address.
    const uint32_t serial = w->Serial();
    loop_->Post(0, [this, serial, added, id, type, parent] {
      for (Watch* live : watches_) {
        if (live->Serial() != serial || !live->Response()) continue;
        if (added) {
          live->Response()->PropertyAdded(id, type, parent);
        } else {
          live->Response()->PropertyModified(id, type, parent);
        }
        // The callback may create or release watches, which would invalidate this loop's iterator,
        // so the loop must end here. Serials are unique, so no second match is missed.
        return;
      }
    });
  }
}

uint32_t Registry::AddComposite(const char* name) {
  if (!name || !*name) return 0;
  Note(std::string("AddComposite: ") + name);
  return Ensure(name, kComposite);
}

HRESULT Registry::GetIntegerByName(const char* name, uint32_t* value) {
  if (!name || !value) return QX_E_POINTER;
  Note(std::string("integer asked for: ") + name);
  auto found = byName_.find(name);
  // Nothing is converted: a string or composite fails and leaves the caller's value untouched.
  if (found == byName_.end() || properties_[found->second].type != kInteger) return QX_E_FAIL;
  *value = properties_[found->second].integer;
  return QX_S_OK;
}

HRESULT Registry::GetStringByName(const char* name, IQXByteBuffer** value) {
  if (!name || !value) return QX_E_POINTER;
  *value = nullptr;
  Note(std::string("string asked for: ") + name);
  auto found = byName_.find(name);
  if (found == byName_.end() || properties_[found->second].type != kString) return QX_E_FAIL;
  *value = ByteBuffer::From(properties_[found->second].text).Detach();
  return QX_S_OK;
}

HRESULT Registry::GetNameById(uint32_t id, IQXByteBuffer** name) {
  if (!name) return QX_E_POINTER;
  *name = nullptr;
  auto found = properties_.find(id);
  if (found == properties_.end()) return QX_E_INVALIDARG;
  *name = ByteBuffer::From(found->second.name).Detach();
  return QX_S_OK;
}

uint32_t Registry::GetIdByName(const char* name) {
  if (!name) return 0;
  auto found = byName_.find(name);
  return found == byName_.end() ? 0 : found->second;
}

void Registry::SetString(const std::string& name, const std::string& value) {
  // Must be asked before Ensure creates the name; otherwise a new property would be announced as
  // modified too.
  const bool existed = byName_.count(name) != 0;
  const uint32_t id = Ensure(name, kString);
  Property& p = properties_[id];
  p.type = kString;
  p.text = value;
  if (existed) Announce(false, id, p.type, p.parent);
}

void Registry::SetInteger(const std::string& name, uint32_t value) {
  const bool existed = byName_.count(name) != 0;
  const uint32_t id = Ensure(name, kInteger);
  Property& p = properties_[id];
  p.type = kInteger;
  // Ensure may already have posted the addition, but that task runs later and finds the value set.
  p.integer = value;
  if (existed) Announce(false, id, p.type, p.parent);
}

}  // namespace docshost
