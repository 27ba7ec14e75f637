// CWherewit: the plug-in object the host creates through QVBCreateInstance.
//
// Three faces towards the host, in this order: IQXPlugin (primary),
// IQXPropWatchResponse (library change notifications) and IQXCallback (a
// host-scheduled start-up pass). All three share one reference count and one
// identity.
//
// It wires the parts and owns them, and relays nothing: the library parts
// it holds as members (the change watch, the scan, and PlaceRecords with
// the status records and the place cache) and the place requestor. The
// scan hands its requests to the requestor itself, and the requestor's
// owner is PlaceRecords, so that a request's way from the scan to its
// record never comes back here. The parts borrow the host services this
// object holds, given to them in one LibrarySetup as those are acquired.
//
// Every entry point runs on the host's callback thread, one at a time; only
// the reference counts are changed atomically.
#pragma once

#include <cstdint>

#include "host/ComPtr.h"
#include "host/HostServices.h"
#include "host/MediaDatabase.h"
#include "host/PluginInterfaces.h"
#include "library/LibraryScan.h"
#include "library/LibraryWatch.h"
#include "library/PlaceCache.h"
#include "library/PlaceRecords.h"
#include "support/ComImpl.h"
#include "support/ProductVersion.h"

class PlaceRequestor;

class CWherewit final : public ComImpl<CWherewit, IQXPlugin, IQXPropWatchResponse, IQXCallback> {
 public:
  // IUnknown: IUnknown and IQXPlugin give the primary face, IQXCallback the
  // callback face; every other id (IQXPropWatchResponse included: the
  // registry's watch is handed that face directly) stores null and returns
  // QX_E_NOINTERFACE.
  using Faces = ComFaces<ComFace<IUnknown, IQXPlugin>, ComFace<IQXPlugin>, ComFace<IQXCallback>>;

  // The packed product version in the host's form (support/ProductVersion.h:
  // the 4-bit major field keeps 20 & 0xF = 4, on purpose).
  static constexpr uint32_t kVersion = kWherewitPackedVersion;

  // A new object, owned by the caller; null when memory ran out.
  static ComPtr<CWherewit> Create() noexcept;

  // IQXPlugin [3]: load-multiple 0, three static texts, kVersion.
  HRESULT QXCALL DescribePlugin(int32_t* loadMultiple, const char** description,
                                const char** legalNotice, const char** moreInfo,
                                uint32_t* version) override;
  // IQXPlugin [4]: queries the host services, reads the debug level, sets up
  // the library watch, creates the requestor and the media database, then
  // scans every library. Returns the first failing step's code; whatever
  // was acquired before stays held until destruction.
  HRESULT QXCALL AttachContext(IUnknown* context) override;

  // IQXPropWatchResponse [3], [4], [5]; each returns S_OK.
  HRESULT QXCALL PropertyAdded(uint32_t id, uint32_t type, uint32_t parentId) override;
  HRESULT QXCALL PropertyModified(uint32_t id, uint32_t type, uint32_t parentId) override;
  HRESULT QXCALL PropertyDeleted(uint32_t id, uint32_t parentId) override;

  // IQXCallback [3]: runs the start-up pass again.
  HRESULT QXCALL Run() override;

  uint32_t DebugLevel() const noexcept { return debugLevel_; }
  PlaceRequestor* Requestor() const noexcept { return requestor_.Get(); }
  // The library parts, for tests.
  const LibraryWatch& Watch() const noexcept { return libraryWatch_; }
  LibraryScan& Scan() noexcept { return scan_; }
  PlaceRecords& Records() noexcept { return records_; }
  PlaceCache& Cache() noexcept { return records_.Cache(); }

 private:
  friend ComImpl;
  CWherewit() noexcept = default;
  // Not virtual: the class is final and the first table must stay
  // IQXPlugin's.
  ~CWherewit();

  IQXPlugin* Primary() noexcept { return static_cast<IQXPlugin*>(this); }

  ComPtr<IUnknown> context_;
  ComPtr<IQXObjectFactory> factory_;
  ComPtr<IQXPropertyRegistry> registry_;
  ComPtr<IQXCallbackScheduler> scheduler_;
  uint32_t debugLevel_ = 0;
  ComPtr<IQXContextService> contextService_;  // held only; no operation is called on it
  ComPtr<IQXMediaDatabase> mediaDatabase_;
  ComPtr<PlaceRequestor> requestor_;
  // The library parts; they borrow the services above.
  LibraryWatch libraryWatch_;  // owns the property watch
  LibraryScan scan_;
  PlaceRecords records_;  // the requestor's owner
};
