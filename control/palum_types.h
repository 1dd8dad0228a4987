// Identifiers and type descriptions of the control: the scripting interface IPalumCtl with its
// member table, the event interface _IPalumCtlEvents and the PalumCtl class. The member table
// drives the control's IDispatch and the module's type library alike.
#pragma once

#include <memory>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/type_info.h"

namespace palum {

using plat::com::DISPID;

inline constexpr plat::com::GUID kLibId = plat::com::GuidLiteral("{A3F19D08-7B4E-4C25-9E61-2D8C05B7F4A9}");
inline constexpr plat::com::CLSID kClsidPalumCtl =
    plat::com::GuidLiteral("{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}");
inline constexpr plat::com::IID kIidIPalumCtl =
    plat::com::GuidLiteral("{C81E4B72-0D5A-46F3-B9C7-5A2E13F08D64}");
inline constexpr plat::com::IID kIidPalumCtlEvents =
    plat::com::GuidLiteral("{7D094E31-E2C8-4B1F-A5D3-96F02B7C18E5}");

// IPalumCtl: methods from 0x60020000 in slot order, then the three properties.
namespace dispid {
inline constexpr DISPID kRun = 0x60020000;
inline constexpr DISPID kCancel = 0x60020001;
inline constexpr DISPID kSetFile = 0x60020002;
inline constexpr DISPID kAddFile = 0x60020003;
inline constexpr DISPID kDelFile = 0x60020004;
inline constexpr DISPID kDelAllFile = 0x60020005;
inline constexpr DISPID kGetTotalFileSize = 0x60020006;
inline constexpr DISPID kGetTotalFileCount = 0x60020007;
inline constexpr DISPID kSelectFolder = 0x60020008;
inline constexpr DISPID kIsAlive = 0x60020009;
inline constexpr DISPID kSetParam = 0x6002000A;
inline constexpr DISPID kSetUploadUrl = 0x6002000B;
inline constexpr DISPID kSetTraffic = 0x6002000C;
inline constexpr DISPID kSetLimit = 0x6002000D;
inline constexpr DISPID kToggle = 0x6002000E;
inline constexpr DISPID kSetLogout = 0x6002000F;
inline constexpr DISPID kSetErrout = 0x60020010;
inline constexpr DISPID kSetRetry = 0x60020011;
inline constexpr DISPID kStrSavePath = 1;
inline constexpr DISPID kBRecover = 2;
inline constexpr DISPID kBOpen = 3;
}  // namespace dispid

// _IPalumCtlEvents.
namespace event {
inline constexpr DISPID kLogout = 1;    // (lStatus I4, bsMsg BSTR)
inline constexpr DISPID kErrout = 2;    // (lStatus I4, bsMsg BSTR)
inline constexpr DISPID kProgress = 3;  // (name, file size, file done, job total, job done, rate)
inline constexpr DISPID kSuccess = 4;   // (bsVal BSTR)
inline constexpr DISPID kClose = 5;     // never raised
inline constexpr DISPID kRefresh = 6;   // ()
}  // namespace event

std::shared_ptr<const plat::com::TypeDesc> PalumCtlInterfaceDesc();
std::shared_ptr<const plat::com::TypeDesc> PalumCtlEventsDesc();
std::shared_ptr<const plat::com::TypeDesc> PalumCtlClassDesc();

}  // namespace palum
