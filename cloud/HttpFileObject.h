// Helpers of the cloud transaction around the host's network file system:
// making an HTTP file object, gathering the properties of a failed request
// and telling the host's cloud error sink about it.
#pragma once

#include <cstdint>

#include "host/FileSystem.h"

// A new HTTP file object of the host's file-system plug-in for protocol
// (null: "http"), with a request object carrying url and requestHeaders.
// *out receives the file object (the caller's reference) even when setting
// up the request fails afterwards; the result says whether it did.
// debugLevel, here and below, is the level of the failure traces of the
// steps.
HRESULT CreateHTTPFileObject(uint32_t debugLevel, IUnknown* context, const char* url,
                             IQXValues* requestHeaders, IQXFileAccess** out, const char* protocol);

// A new property list with the file object's response headers, its
// "Request-URI" and the integer "Cloud-ActionType" = actionType, in *out.
HRESULT BuildResponseProperties(uint32_t debugLevel, IUnknown* context, uint16_t actionType,
                                IQXFileAccess* file, IQXValues** out);

// Tells the context's IQXCloudErrorSink; nothing without a context or
// properties.
void NotifyCloudError(uint32_t debugLevel, IUnknown* context, HRESULT status,
                      IQXValues* properties);
