#include "core/CWherewit.h"

#include <new>

#include "log/DebugLevel.h"
#include "log/FailureTrace.h"
#include "requests/PlaceRequestor.h"

namespace {

const char kDescription[] = "Wherewit: gives photos and videos with GPS coordinates a place name";
const char kLegalNotice[] = "Copyright (c) 2026 the Wherewit developers. All rights reserved.";
const char kMoreInfo[] = "https://wherewit.example.org/";

}  // namespace

ComPtr<CWherewit> CWherewit::Create() noexcept {
  return ComPtr<CWherewit>::Adopt(new (std::nothrow) CWherewit());
}

CWherewit::~CWherewit() {
  // The requestor goes first: it cancels its dispatch, closes its
  // transaction and drops its queue while every host service still exists.
  if (requestor_) {
    WW_IGNORE_RESULT(debugLevel_, requestor_->Close(), "the requestor goes whatever Close says");
    requestor_.Reset();
  }
  factory_.Reset();
  scheduler_.Reset();
  context_.Reset();
  libraryWatch_.Close();  // ends the watch notifications
  registry_.Reset();
  contextService_.Reset();
  if (mediaDatabase_) {
    WW_IGNORE_RESULT(debugLevel_, mediaDatabase_->Close(), "the database goes whatever Close says");
    mediaDatabase_.Reset();
  }
  // The library parts go with the object; none of them is called after
  // this point (a pending scan would still hold a reference on us).
}

HRESULT QXCALL CWherewit::DescribePlugin(int32_t* loadMultiple, const char** description,
                                         const char** legalNotice, const char** moreInfo,
                                         uint32_t* version) {
  if (loadMultiple) *loadMultiple = 0;
  if (description) *description = kDescription;
  if (legalNotice) *legalNotice = kLegalNotice;
  if (moreInfo) *moreInfo = kMoreInfo;
  if (version) *version = kVersion;
  return QX_S_OK;
}

HRESULT QXCALL CWherewit::AttachContext(IUnknown* context) {
  // A missing context, or a second attach over live services, is not a
  // supported call; refuse it rather than replace what is held.
  if (!context) return QX_E_INVALIDARG;
  if (context_) return QX_E_FAIL;

  // Whatever is acquired below stays held when a later step fails: the
  // host releases the object after a failed attach, and the destructor
  // lets go of everything in its own order.
  //
  // The context, with a reference of our own.
  context_ = ComPtr<IUnknown>::Share(context);
  // The context service is held only; a context without it is ordinary.
  WW_MAY_BE_ABSENT(QXQuery(context, contextService_));
  // The scheduler and the registry are needed by everything that follows;
  // without either the attach fails with the context's own code.
  HRESULT hr = QXQuery(context, scheduler_);
  if (QX_FAILED(hr)) return hr;
  hr = QXQuery(context, registry_);
  if (QX_FAILED(hr)) return hr;
  // The debug level, before anything that may log. The plug-in's own
  // level overrides the general one where present.
  ReadDebugLevel(registry_.Get(), "config.DebugLevel", &debugLevel_);
  ReadDebugLevel(registry_.Get(), "config.Wherewit.DebugLevel", &debugLevel_);
  LibrarySetup setup;
  setup.debugLevel = debugLevel_;
  // The object factory makes the media database below and the filters and
  // value maps of the scan, the status writes and the cache.
  hr = QXQuery(context, factory_);
  if (QX_FAILED(hr)) return hr;
  // The library change watch; without DBLibraries no change would ever
  // reach us, so the attach fails.
  hr = libraryWatch_.SetUp(registry_.Get(), scheduler_.Get(),
                           static_cast<IQXPropWatchResponse*>(this), Primary(), &scan_,
                           setup.debugLevel);
  if (QX_FAILED(hr)) return hr;
  // The one requestor, before any scan can hand it a request.
  requestor_ = PlaceRequestor::Create();
  if (!requestor_) return QX_E_OUTOFMEMORY;
  hr = requestor_->Init(context, &records_);
  if (QX_FAILED(hr)) return hr;
  // The media database; its Initialize code is the result of the attach.
  hr = factory_->CreateObject(CLSID_QXMediaDatabase, mediaDatabase_.PutVoid());
  // The library parts work on whatever database the factory gave.
  setup.database = mediaDatabase_.Get();
  setup.factory = factory_.Get();
  setup.requestor = requestor_.Get();
  records_.SetUp(setup);
  scan_.SetUp(setup, &records_.Records());
  if (QX_FAILED(hr)) return hr;
  if (!mediaDatabase_) return QX_E_FAIL;
  hr = mediaDatabase_->Initialize(context);
  // Only a database that initialised is scanned: the start-up pass runs
  // every library once, synchronously, before the attach returns.
  if (QX_SUCCEEDED(hr)) libraryWatch_.StartupPass(mediaDatabase_.Get());
  return hr;
}

HRESULT QXCALL CWherewit::PropertyAdded(uint32_t id, uint32_t /*type*/, uint32_t parentId) {
  libraryWatch_.PropertyAdded(id, parentId);
  return QX_S_OK;
}

HRESULT QXCALL CWherewit::PropertyModified(uint32_t id, uint32_t /*type*/, uint32_t /*parentId*/) {
  libraryWatch_.PropertyModified(id);
  return QX_S_OK;
}

HRESULT QXCALL CWherewit::PropertyDeleted(uint32_t /*id*/, uint32_t /*parentId*/) {
  return QX_S_OK;
}

HRESULT QXCALL CWherewit::Run() {
  libraryWatch_.StartupPass(mediaDatabase_.Get());
  return QX_S_OK;
}
