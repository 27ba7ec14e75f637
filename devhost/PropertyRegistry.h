// The host's property registry: a tree of dotted names ("config.DebugLevel",
// "DBLibraries.Library_7.ModTime") whose nodes hold an integer, a string or
// children (a composite). Ids are non-zero 32-bit numbers and never reused.
//
// Type codes handed to watch responses (the devhost's own):
//   1 integer, 2 string, 3 composite.
//
// Host-side setters create missing parents as composites. Every change is
// told to the watches that watch it, one notification per delivery through
// the event loop, never inside the call that made the change:
//   PropertyAdded(id, type, parent)    a child was added under a watched one
//   PropertyModified(id, type, parent) a watched property was set again
//   PropertyDeleted(id, parent)        a watched property was deleted
// A released watch gets nothing more, even what was already queued.
//
// Malformed names (empty, an empty segment, white space or control bytes)
// fail (E_INVALIDARG, id 0) and are logged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devhost/ComObject.h"
#include "devhost/EventLoop.h"

namespace devhost {

class Logger;

enum class PropertyType : uint32_t { kInteger = 1, kString = 2, kComposite = 3 };

struct PropertyInfo {
  uint32_t id = 0;
  uint32_t parentId = 0;  // 0 at the top level
  PropertyType type = PropertyType::kComposite;
  std::string name;  // full dotted name
  uint32_t integer = 0;
  std::string text;
};

class PropertyRegistry {
 public:
  PropertyRegistry(EventLoop& loop, Logger& log);
  ~PropertyRegistry();

  // Operations of IQXPropertyRegistry.
  HRESULT CreateWatch(IQXPropertyWatch** watch);
  uint32_t AddComposite(const char* name);  // the id of an existing composite too
  HRESULT GetIntegerByName(const char* name, uint32_t* value);
  HRESULT GetStringByName(const char* name, IQXByteBuffer** value);
  HRESULT GetNameById(uint32_t id, IQXByteBuffer** name);
  uint32_t GetIdByName(const char* name);

  // Host side. Each returns the property's id, 0 on failure (logged).
  uint32_t SetInteger(const std::string& name, uint32_t value);
  uint32_t SetString(const std::string& name, const std::string& value);
  uint32_t AddComposite(const std::string& name) { return AddComposite(name.c_str()); }
  uint32_t AddChild(uint32_t parentId, const std::string& segment, PropertyType type);
  // Deletes the property and everything under it.
  bool Delete(const std::string& name);
  bool Lookup(const std::string& name, PropertyInfo* info) const;
  bool LookupId(uint32_t id, PropertyInfo* info) const;
  std::vector<std::string> Children(const std::string& name) const;  // full names

  // Lines "name = value": a decimal value makes an integer, anything else a
  // string (quotes optional); '#' starts a comment.
  bool LoadFile(const std::string& path, std::string* error = nullptr);

  static bool ValidName(const std::string& name, std::string* why = nullptr);
  size_t LiveWatches() const;
  // Stops every delivery; queued notifications are dropped.
  void Shutdown();

 private:
  struct Node {
    uint32_t id = 0;
    uint32_t parent = 0;
    std::string name;
    PropertyType type = PropertyType::kComposite;
    uint32_t integer = 0;
    std::string text;
    std::vector<uint32_t> children;
  };
  struct WatchState;
  class Watch;
  enum class Event { kAdded, kModified, kDeleted };

  Node* FindLocked(const std::string& name);
  const Node* FindLocked(const std::string& name) const;
  // Finds or makes the property; parents become composites. Null on failure.
  Node* EnsureLocked(const std::string& name, PropertyType type, bool* created,
                     std::vector<std::pair<Event, uint32_t>>* events);
  void DeleteLocked(uint32_t id, std::vector<std::pair<Event, uint32_t>>* events,
                    std::vector<std::pair<uint32_t, uint32_t>>* deleted);
  void Notify(const std::vector<std::pair<Event, uint32_t>>& events,
              const std::vector<std::pair<uint32_t, uint32_t>>& deleted);
  bool CheckName(const char* name, const char* operation) const;

  EventLoop& loop_;
  Logger& log_;
  mutable std::mutex mutex_;
  uint32_t nextId_ = 1;
  std::map<uint32_t, Node> nodes_;
  std::map<std::string, uint32_t> byName_;
  std::vector<std::weak_ptr<WatchState>> watches_;
  std::shared_ptr<bool> alive_;
};

}  // namespace devhost
