// The host context this host hands to AttachContext: just enough services
// for the plug-in to attach and run its start-up pass over one library that
// has no tables. Every object is static and counts the references the
// plug-in holds on it; every slot checks what it is given, and a reserved
// slot fails the run.
#pragma once

#include "Interfaces.h"

namespace minimal_context {

// The context to attach.
Unknown* Context();

// Delivers PropertyModified(id) to the plug-in's response of every watch
// that watches id (through IQXPropWatchResponse slot 4); how many got it.
unsigned int NotifyModified(unsigned int id);

// Runs every scheduled callback once (IQXCallback::Run), dropping the
// scheduler's reference after it; how many ran.
unsigned int RunScheduled();

// The registry id of library 1's ModTime property.
constexpr unsigned int kModTimeId = 101;

// What the plug-in did with the context, for the checks after attach.
struct Record {
  unsigned int servicesAsked;       // context QueryInterface answered
  unsigned int watchesMade;         // CreateWatch
  unsigned int responsesSet;        // SetResponse with a plug-in object
  unsigned int idsWatched;          // WatchId of a known id
  unsigned int compositesAdded;     // AddComposite("DBLibraries")
  unsigned int registryReads;       // Get*ByName
  unsigned int databasesMade;       // CreateObject(CLSID_QXMediaDatabase)
  unsigned int librariesListed;     // IsValid/GetCurrent/GetId
  unsigned int librariesOpened;     // OpenLibrary(1)
  unsigned int callbacksScheduled;  // ScheduleAfter
  unsigned int databaseClosed;      // Close
};
const Record& Recorded();

// References the plug-in still holds on host objects, and the name of one
// such object (null when none).
unsigned int ReferencesHeld(const char** which);

}  // namespace minimal_context
