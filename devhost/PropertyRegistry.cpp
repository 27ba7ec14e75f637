/*
 * Stores a tree of dotted property names, each node an integer, a string or a composite that holds
 * children, and tells watches about changes. A setter or Delete alters the tree under mutex_,
 * collecting events as it goes, then calls Notify after unlocking. Notify picks the interested
 * watches and queues one timer per delivery on the event loop, so responses are not called from
 * inside the setter. nodes_ (by id) and byName_ (by name) must change together, and id 0 stands
 * for no property or no parent.
 */
#include "devhost/PropertyRegistry.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "devhost/ByteBuffer.h"
#include "devhost/Ids.h"
#include "devhost/Log.h"
#include "devhost/stubs/HostServices.h"

namespace devhost {

// Shared by a Watch, the registry and queued deliveries, so a delivery can still look at it after
// the Watch is gone. The mutex guards the other fields. Because response holds no reference, its
// owner must clear it with SetResponse(nullptr) before the response object goes away.
struct PropertyRegistry::WatchState {
  std::mutex mutex;
  bool alive = true;
  IQXPropWatchResponse* response = nullptr;  // no reference
  std::set<uint32_t> watched;
};

// The object a client holds to choose ids and receive changes. Its destructor marks the shared
// state dead, which makes deliveries already queued for it do nothing.
class PropertyRegistry::Watch final : public ComObject<PropertyWatchStub> {
 public:
  Watch(PropertyRegistry* registry, std::shared_ptr<bool> registryAlive,
        std::shared_ptr<WatchState> state)
      : ComObject("PropertyWatch"),
        registry_(registry),
        registryAlive_(std::move(registryAlive)),
        state_(std::move(state)) {}

  ~Watch() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->alive = false;
    state_->response = nullptr;
  }

  HRESULT QXCALL SetResponse(IQXPropWatchResponse* response) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->response = response;
    return QX_S_OK;
  }
  HRESULT QXCALL WatchId(uint32_t id) override {
    if (id == 0) return QX_E_INVALIDARG;
    // The lookup locks the registry's mutex, so it must come before the state's lock: Notify takes
    // the registry first and the watch second, and the reverse order could deadlock. After the
    // registry has shut down, registry_ is not touched and a nonzero id is accepted unchecked.
    if (*registryAlive_ && !registry_->LookupId(id, nullptr)) {
      registry_->log_.Log("registry: WatchId(%u): no property has that id", id);
      return QX_E_INVALIDARG;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->watched.insert(id);
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == kIID_PropertyWatch) {
      return static_cast<IQXPropertyWatch*>(this);
    }
    return nullptr;
  }

 private:
  PropertyRegistry* registry_;
  std::shared_ptr<bool> registryAlive_;
  std::shared_ptr<WatchState> state_;
};

// The flag lives on the heap because watches and queued timers hold it and may outlast the
// registry.
PropertyRegistry::PropertyRegistry(EventLoop& loop, Logger& log)
    : loop_(loop), log_(log), alive_(std::make_shared<bool>(true)) {}

PropertyRegistry::~PropertyRegistry() {
  Shutdown();
}

// Silences queued deliveries and forgets the watches, but keeps the properties readable. It can
// run again, as it does from the destructor after an explicit call.
void PropertyRegistry::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  *alive_ = false;
  watches_.clear();
}

// Segments between dots must not be empty, so ".a", "a..b" and "a." all fail. On failure the
// reason goes to why, which may be null.
bool PropertyRegistry::ValidName(const std::string& name, std::string* why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (name.empty()) return fail("empty name");
  size_t segment = 0;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '.') {
      if (segment == 0) return fail("empty segment");
      segment = 0;
      continue;
    }
    // Compared as unsigned so that bytes from 0x80 up, as in UTF-8 text, are accepted; as signed
    // values they would be negative and count as control bytes.
    if (u <= 0x20 || u == 0x7F) return fail("white space or control byte");
    ++segment;
  }
  if (segment == 0) return fail("empty segment");
  return true;
}

bool PropertyRegistry::CheckName(const char* name, const char* operation) const {
  if (!name) {
    log_.Log("registry: %s with a null name", operation);
    return false;
  }
  std::string why;
  if (!ValidName(name, &why)) {
    log_.Log("registry: %s(\"%s\"): malformed property name (%s)", operation, name, why.c_str());
    return false;
  }
  return true;
}

// The caller holds mutex_ and must not use the pointer after releasing it, since Delete may remove
// the node. at() throws if the two maps ever disagree.
PropertyRegistry::Node* PropertyRegistry::FindLocked(const std::string& name) {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &nodes_.at(it->second);
}

const PropertyRegistry::Node* PropertyRegistry::FindLocked(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &nodes_.at(it->second);
}

// Returns the named node, creating it and its missing ancestors as composites. In an empty tree
// "a.b.c" adds "a", "a.b" and "a.b.c", with events in that order. An existing node is returned
// whatever its type, so callers check the type themselves. The result is null when the nearest
// existing ancestor is not a composite; that is found before anything is created, so a failure
// leaves no nodes and no events.
PropertyRegistry::Node* PropertyRegistry::EnsureLocked(
    const std::string& name, PropertyType type, bool* created,
    std::vector<std::pair<Event, uint32_t>>* events) {
  *created = false;
  if (Node* n = FindLocked(name)) return n;
  uint32_t parent = 0;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    bool parentCreated;
    Node* p = EnsureLocked(name.substr(0, dot), PropertyType::kComposite, &parentCreated, events);
    if (!p) return nullptr;
    if (p->type != PropertyType::kComposite) {
      log_.Log("registry: cannot add \"%s\": \"%s\" is not a composite", name.c_str(),
               p->name.c_str());
      return nullptr;
    }
    parent = p->id;
  }
  // Delete does not give ids back, so a stale id is not handed to the next new property.
  uint32_t id = nextId_++;
  Node node;
  node.id = id;
  node.parent = parent;
  node.name = name;
  node.type = type;
  nodes_.emplace(id, std::move(node));
  byName_[name] = id;
  if (parent) nodes_.at(parent).children.push_back(id);
  events->push_back({Event::kAdded, id});
  *created = true;
  return &nodes_.at(id);
}

// Must be called without mutex_, which it locks itself. The deleted list holds one id and parent
// pair for each kDeleted event, in the same order, because those nodes can no longer be looked up.
void PropertyRegistry::Notify(const std::vector<std::pair<Event, uint32_t>>& events,
                              const std::vector<std::pair<uint32_t, uint32_t>>& deleted) {
  struct Delivery {
    std::shared_ptr<WatchState> watch;
    Event event;
    uint32_t id, type, parent;
  };
  std::vector<Delivery> deliveries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<WatchState>> live;
    for (auto it = watches_.begin(); it != watches_.end();) {
      // Entries of watches whose state is gone are dropped here, during the normal walk.
      if (auto w = it->lock()) {
        live.push_back(std::move(w));
        ++it;
      } else {
        it = watches_.erase(it);
      }
    }
    auto add = [&](Event event, uint32_t id, uint32_t type, uint32_t parent, uint32_t target,
                   uint32_t alsoTarget) {
      for (const auto& w : live) {
        std::lock_guard<std::mutex> wl(w->mutex);
        if (!w->alive) continue;
        // A single test for both ids, so a watch on a deleted property and on its parent gets one
        // delivery, not two.
        if (w->watched.count(target) || (alsoTarget && w->watched.count(alsoTarget))) {
          deliveries.push_back({w, event, id, type, parent});
        }
      }
    };
    size_t d = 0;
    for (const auto& [event, id] : events) {
      if (event == Event::kDeleted) {
        const auto& [delId, delParent] = deleted[d++];
        add(event, delId, 0, delParent, delId, delParent);
        continue;
      }
      auto it = nodes_.find(id);
      // Another thread may have deleted the node since the caller unlocked; the event is then
      // dropped.
      if (it == nodes_.end()) continue;
      const Node& n = it->second;
      uint32_t type = static_cast<uint32_t>(n.type);
      if (event == Event::kAdded) {
        // An addition goes to watches on the parent, since nobody can yet watch the new id. A new
        // top-level property is therefore announced to no one. A modification goes to watches on
        // the property itself, not on its parent.
        if (n.parent) add(event, n.id, type, n.parent, n.parent, 0);
      } else {
        add(event, n.id, type, n.parent, n.id, 0);
      }
    }
  }
  for (Delivery& d : deliveries) {
    std::shared_ptr<bool> alive = alive_;
    // The lambda owns copies of what it needs, and conditions are tested when the timer fires: a
    // shutdown, a released watch or a cleared response in the meantime cancels the delivery.
    loop_.AddTimer(0, [d, alive] {
      if (!*alive) return;
      IQXPropWatchResponse* response;
      {
        std::lock_guard<std::mutex> lock(d.watch->mutex);
        if (!d.watch->alive || !d.watch->response) return;
        // Taken out so the call happens unlocked; a response that calls SetResponse or releases
        // its watch would otherwise block on this mutex.
        response = d.watch->response;
      }
      switch (d.event) {
        case Event::kAdded:
          response->PropertyAdded(d.id, d.type, d.parent);
          break;
        case Event::kModified:
          response->PropertyModified(d.id, d.type, d.parent);
          break;
        case Event::kDeleted:
          response->PropertyDeleted(d.id, d.parent);
          break;
      }
    });
  }
}

HRESULT PropertyRegistry::CreateWatch(IQXPropertyWatch** watch) {
  if (!watch) return QX_E_INVALIDARG;
  auto state = std::make_shared<WatchState>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watches_.push_back(state);
  }
  *watch = NewObject<Watch>(this, alive_, state);
  return QX_S_OK;
}

// Returns the id of a new or existing composite, or 0 on failure. Asking for an existing one
// raises no event.
uint32_t PropertyRegistry::AddComposite(const char* name) {
  if (!CheckName(name, "AddComposite")) return 0;
  std::vector<std::pair<Event, uint32_t>> events;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool created;
    Node* n = EnsureLocked(name, PropertyType::kComposite, &created, &events);
    if (n && n->type != PropertyType::kComposite) {
      log_.Log("registry: AddComposite(\"%s\"): the property exists and is not a composite", name);
    } else if (n) {
      id = n->id;
    }
  }
  Notify(events, {});
  return id;
}

// A missing property and one of another type both give QX_E_FAIL, and *value is then left as it
// was.
HRESULT PropertyRegistry::GetIntegerByName(const char* name, uint32_t* value) {
  if (!CheckName(name, "GetIntegerByName")) return QX_E_INVALIDARG;
  if (!value) return QX_E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  const Node* n = FindLocked(name);
  if (!n || n->type != PropertyType::kInteger) return QX_E_FAIL;
  *value = n->integer;
  return QX_S_OK;
}

HRESULT PropertyRegistry::GetStringByName(const char* name, IQXByteBuffer** value) {
  if (!value) return QX_E_INVALIDARG;
  *value = nullptr;
  if (!CheckName(name, "GetStringByName")) return QX_E_INVALIDARG;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Node* n = FindLocked(name);
    if (!n || n->type != PropertyType::kString) return QX_E_FAIL;
    // Copied under the lock so that the buffer can be built after it is released. Detach then
    // passes the buffer's reference to the caller.
    text = n->text;
  }
  *value = ByteBuffer::FromText(text).Detach();
  return QX_S_OK;
}

HRESULT PropertyRegistry::GetNameById(uint32_t id, IQXByteBuffer** name) {
  if (!name) return QX_E_INVALIDARG;
  *name = nullptr;
  if (id == 0) return QX_E_INVALIDARG;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return QX_E_FAIL;
    text = it->second.name;
  }
  *name = ByteBuffer::FromText(text).Detach();
  return QX_S_OK;
}

uint32_t PropertyRegistry::GetIdByName(const char* name) {
  if (!CheckName(name, "GetIdByName")) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  const Node* n = FindLocked(name);
  return n ? n->id : 0;
}

// Creates the property or overwrites it, and returns its id, or 0 on failure. A string becomes an
// integer under the same id, while a composite is refused because its children would lose their
// parent.
uint32_t PropertyRegistry::SetInteger(const std::string& name, uint32_t value) {
  if (!CheckName(name.c_str(), "SetInteger")) return 0;
  std::vector<std::pair<Event, uint32_t>> events;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool created;
    Node* n = EnsureLocked(name, PropertyType::kInteger, &created, &events);
    if (!n) return 0;
    if (n->type == PropertyType::kComposite) {
      log_.Log("registry: SetInteger(\"%s\"): the property is a composite", name.c_str());
    } else {
      n->type = PropertyType::kInteger;
      n->integer = value;
      n->text.clear();
      // A new node already has its kAdded event. An existing one is reported as modified even when
      // the value is the same.
      if (!created) events.push_back({Event::kModified, n->id});
      id = n->id;
    }
  }
  Notify(events, {});
  return id;
}

// Mirrors SetInteger: an existing integer turns into a string and its number is reset to 0.
uint32_t PropertyRegistry::SetString(const std::string& name, const std::string& value) {
  if (!CheckName(name.c_str(), "SetString")) return 0;
  std::vector<std::pair<Event, uint32_t>> events;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool created;
    Node* n = EnsureLocked(name, PropertyType::kString, &created, &events);
    if (!n) return 0;
    if (n->type == PropertyType::kComposite) {
      log_.Log("registry: SetString(\"%s\"): the property is a composite", name.c_str());
    } else {
      n->type = PropertyType::kString;
      n->text = value;
      n->integer = 0;
      if (!created) events.push_back({Event::kModified, n->id});
      id = n->id;
    }
  }
  Notify(events, {});
  return id;
}

// Adds one segment below parentId, or at the top level for 0, with an initial value of 0 or empty
// text. Unlike the setters it refuses a name that exists.
uint32_t PropertyRegistry::AddChild(uint32_t parentId, const std::string& segment,
                                    PropertyType type) {
  if (segment.find('.') != std::string::npos || !ValidName(segment)) {
    log_.Log("registry: AddChild(%u, \"%s\"): malformed segment", parentId, segment.c_str());
    return 0;
  }
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parentId != 0) {
      auto it = nodes_.find(parentId);
      if (it == nodes_.end() || it->second.type != PropertyType::kComposite) {
        log_.Log("registry: AddChild(%u, \"%s\"): no composite has that id", parentId,
                 segment.c_str());
        return 0;
      }
      name = it->second.name + "." + segment;
    } else {
      name = segment;
    }
    if (FindLocked(name)) {
      log_.Log("registry: AddChild: \"%s\" exists already", name.c_str());
      return 0;
    }
  }
  // The lock has been released by now, because each of these calls takes mutex_ again.
  switch (type) {
    case PropertyType::kInteger:
      return SetInteger(name, 0);
    case PropertyType::kString:
      return SetString(name, std::string());
    case PropertyType::kComposite:
      return AddComposite(name);
  }
  return 0;
}

// Removes the node and everything below it, deepest first, so deleting "a" with a child "a.b"
// reports "a.b" before "a". A parent is thus still present when its child unlinks itself.
void PropertyRegistry::DeleteLocked(uint32_t id, std::vector<std::pair<Event, uint32_t>>* events,
                                    std::vector<std::pair<uint32_t, uint32_t>>* deleted) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  // A copy, because each recursive call erases its id from this node's own list.
  std::vector<uint32_t> children = it->second.children;
  for (uint32_t child : children) DeleteLocked(child, events, deleted);
  it = nodes_.find(id);
  uint32_t parent = it->second.parent;
  byName_.erase(it->second.name);
  nodes_.erase(it);
  if (parent) {
    auto& siblings = nodes_.at(parent).children;
    for (auto s = siblings.begin(); s != siblings.end(); ++s) {
      if (*s == id) {
        siblings.erase(s);
        break;
      }
    }
  }
  // Both lists grow together; Notify pairs them by position.
  events->push_back({Event::kDeleted, id});
  deleted->push_back({id, parent});
}

bool PropertyRegistry::Delete(const std::string& name) {
  if (!CheckName(name.c_str(), "Delete")) return false;
  std::vector<std::pair<Event, uint32_t>> events;
  std::vector<std::pair<uint32_t, uint32_t>> deleted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* n = FindLocked(name);
    if (!n) return false;
    DeleteLocked(n->id, &events, &deleted);
  }
  Notify(events, deleted);
  return true;
}

// Copies the node out, so the result stays valid after unlocking. A null info only tests for
// existence.
bool PropertyRegistry::Lookup(const std::string& name, PropertyInfo* info) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Node* n = FindLocked(name);
  if (!n) return false;
  if (info) *info = PropertyInfo{n->id, n->parent, n->type, n->name, n->integer, n->text};
  return true;
}

bool PropertyRegistry::LookupId(uint32_t id, PropertyInfo* info) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return false;
  const Node* n = &it->second;
  if (info) *info = PropertyInfo{n->id, n->parent, n->type, n->name, n->integer, n->text};
  return true;
}

// Gives full dotted names of direct children in the order they were added; an unknown name or a
// leaf gives an empty list.
std::vector<std::string> PropertyRegistry::Children(const std::string& name) const {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(mutex_);
  const Node* n = FindLocked(name);
  if (!n) return out;
  for (uint32_t c : n->children) out.push_back(nodes_.at(c).name);
  return out;
}

// Locks the registry before each watch state, the same order as Notify.
size_t PropertyRegistry::LiveWatches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& w : watches_) {
    if (auto s = w.lock()) {
      std::lock_guard<std::mutex> wl(s->mutex);
      if (s->alive) ++n;
    }
  }
  return n;
}

namespace {

std::string Trim(const std::string& s) {
  // The casts are needed because isspace is undefined for negative char values.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

// Reads "name = value" lines. A bad line makes the result false but does not stop the reading, so
// properties from good lines stay set, and error describes the last bad line.
bool PropertyRegistry::LoadFile(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot open " + path;
    log_.Log("registry: cannot open %s", path.c_str());
    return false;
  }
  std::string line;
  int number = 0;
  bool ok = true;
  while (std::getline(in, line)) {
    ++number;
    std::string t = Trim(line);
    // A '#' starts a comment only at the beginning: "a = 5 # x" stores the string "5 # x".
    if (t.empty() || t[0] == '#') continue;
    // Splits at the first '=', so a value may contain more of them.
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      log_.Log("registry: %s:%d: no '=' in the line", path.c_str(), number);
      if (error) *error = path + ":" + std::to_string(number) + ": no '='";
      ok = false;
      continue;
    }
    std::string name = Trim(t.substr(0, eq));
    std::string value = Trim(t.substr(eq + 1));
    // The size test keeps a lone quote from matching as both ends. Quotes also force a string: "5"
    // in quotes is text, a bare 5 is an integer.
    bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    if (quoted) value = value.substr(1, value.size() - 2);
    // Ten digits are enough for 4294967295, and the limit keeps strtoull from overflowing.
    // 4294967296 passes here but fails the range test below and is stored as a string.
    bool decimal = !quoted && !value.empty() && value.size() <= 10;
    for (char c : value) {
      if (!std::isdigit(static_cast<unsigned char>(c))) decimal = false;
    }
    uint32_t id = 0;
    if (decimal && std::strtoull(value.c_str(), nullptr, 10) <= 0xFFFFFFFFull) {
      id = SetInteger(name, static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)));
    } else {
      id = SetString(name, value);
    }
    if (id == 0) {
      if (error) *error = path + ":" + std::to_string(number) + ": bad property";
      ok = false;
    }
  }
  return ok;
}

}  // namespace devhost
