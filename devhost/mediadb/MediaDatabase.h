// The media database of a development host context: how host code (the host
// program, tests) reaches the store behind the context's CLSID_QXMediaDatabase
// objects.
#pragma once

#include <memory>

#include "devhost/mediadb/MediaStore.h"

namespace devhost {
class HostContext;
namespace mediadb {

// The store of host's media path, made by the installer (null before it ran
// or after the context shut down). Libraries created and files imported
// through it are the ones the plug-in's database objects see.
std::shared_ptr<MediaStore> MediaStoreOf(HostContext& host);

// What the installer does; call it for a context made without installers.
// Registers the condition, sort and media database classes, binds the
// store's announcements to the registry ("DBLibraries.Library_<id>.ModTime"),
// commits each callback's writes in the loop's after-callback hook and polls
// for outside writes every 200 ms.
void InstallMediaDatabase(HostContext& host);

}  // namespace mediadb
}  // namespace devhost
