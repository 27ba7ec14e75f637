// Interface ids that belong to the development host alone. The plug-in never
// asks for them; host-side code (the media database, the http file system,
// tests) uses them to reach devhost objects through IUnknown.
#pragma once

#include "host/Host.h"

namespace devhost {

// IQXByteBuffer of a devhost byte buffer.
constexpr QXGUID kIID_ByteBuffer =
    QX_GUID(0xD3E00001, 0x5A1C, 0x4C7B, 0x9E, 0x21, 0x6B, 0x0D, 0x44, 0x7A, 0x10, 0x01);
// IQXPropertyWatch of a devhost property watch.
constexpr QXGUID kIID_PropertyWatch =
    QX_GUID(0xD3E00002, 0x5A1C, 0x4C7B, 0x9E, 0x21, 0x6B, 0x0D, 0x44, 0x7A, 0x10, 0x02);
// IQXRequestInfo of a devhost request info.
constexpr QXGUID kIID_RequestInfo =
    QX_GUID(0xD3E00003, 0x5A1C, 0x4C7B, 0x9E, 0x21, 0x6B, 0x0D, 0x44, 0x7A, 0x10, 0x03);
// IDevHostContext: the C++ HostContext behind an IUnknown context.
constexpr QXGUID kIID_DevHostContext =
    QX_GUID(0xD3E00004, 0x5A1C, 0x4C7B, 0x9E, 0x21, 0x6B, 0x0D, 0x44, 0x7A, 0x10, 0x04);
// The devhost object behind an IQXValues / IQXValueMap (C++ access).
constexpr QXGUID kIID_DevHostValues =
    QX_GUID(0xD3E00005, 0x5A1C, 0x4C7B, 0x9E, 0x21, 0x6B, 0x0D, 0x44, 0x7A, 0x10, 0x05);
constexpr QXGUID kIID_DevHostValueMap =
    QX_GUID(0xD3E00006, 0x5A1C, 0x4C7B, 0x9E, 0x21, 0x6B, 0x0D, 0x44, 0x7A, 0x10, 0x06);

}  // namespace devhost
