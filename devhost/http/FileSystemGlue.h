// What the network file systems of the development host take from the rest
// of it: the context's event loop and object factory, the request object and
// the plug-in locator.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "devhost/EventLoop.h"
#include "host/ComPtr.h"
#include "host/FileSystem.h"

namespace devhost {
namespace net {

// The loop of a development host context (null for any other context).
EventLoop* LoopOfContext(IUnknown* context);

// The request object's URL (empty when none) and request headers (may be null).
std::string RequestURL(IQXRequestInfo* request);
ComPtr<IQXValues> RequestHeaders(IQXRequestInfo* request);
void SetRequestURL(IQXRequestInfo* request, const char* url);
void SetRequestHeadersOf(IQXRequestInfo* request, IQXValues* headers);
// Replaces the response headers the request reports (null: none).
void SetResponseHeaders(IQXRequestInfo* request, IQXValues* headers);

// Registers plugin in the context's plug-in locator under PluginType
// PLUGIN_FILE_SYSTEM and FileProtocol protocol.
void RegisterFileSystemPlugin(IUnknown* context, const char* protocol, IUnknown* plugin);

// A new empty property list and a byte buffer holding bytes, from the
// context's object factory.
ComPtr<IQXValues> NewValues(IUnknown* context);
ComPtr<IQXByteBuffer> NewBuffer(IUnknown* context, const void* bytes, uint32_t length);
// Sets a text property (stored with its terminating zero byte).
void SetText(IQXValues* values, IUnknown* context, const char* name, const std::string& text);

// Every header of a request bag: strings as text, integers as unsigned
// decimal text.
std::vector<std::pair<std::string, std::string>> HeaderLines(IQXValues* headers);

// What OpenComplete gets for a reply with this HTTP status: 0x80190000 +
// status from 400 on, S_OK below.
HRESULT OpenResultForStatus(uint32_t status);
// The response headers of a reply as the file objects hand them out: every
// header as a string property, the status as the integer "_statuscode".
// Null when the context's factory gives no list.
ComPtr<IQXValues> ResponseHeaderList(
    IUnknown* context, const std::vector<std::pair<std::string, std::string>>& headers,
    uint32_t status);

}  // namespace net
}  // namespace devhost
