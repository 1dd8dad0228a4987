// Connection points: how a host connects event sinks to an object, and how the object raises an
// event on every connected sink, in connection order, through IDispatch::Invoke.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace plat::com {

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{20079E01-C402-42D1-B9C8-C70EBA33DB68}");

  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The sink must answer the connection interface; cookie is never 0.
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
};
inline constexpr IID IID_IConnectionPoint = IConnectionPoint::kIid;

class IConnectionPointContainer : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{2D354917-4F95-48C8-B528-7CB97693F205}");

  // CONNECT_E_NOCONNECTION when the object raises no events of that interface.
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;
};
inline constexpr IID IID_IConnectionPointContainer = IConnectionPointContainer::kIid;

// A connection point embedded in its owning object: its reference counts are the owner's, so
// it lives exactly as long as the owner, and the owner answers IConnectionPointContainer.
class ConnectionPoint final : public IConnectionPoint {
 public:
  // owner: the object's IConnectionPointContainer (not referenced: it contains this point).
  ConnectionPoint(IConnectionPointContainer* owner, const IID& eventIid);
  ~ConnectionPoint() override;

  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;

  const IID& EventIid() const { return eventIid_; }
  size_t SinkCount() const;
  // Drops every sink (the owner does this when it is torn down).
  void UnadviseAll();

  // Invokes `id` as a method call on every sink connected when the call starts, in connection
  // order, with `argsLastFirst` (IDispatch order). A sink that fails, throws or disconnects
  // during the call does not stop the others. Returns the number of sinks called.
  size_t Raise(DISPID id, DISPPARAMS& args);

 private:
  struct Connection {
    uint32_t cookie;
    ComPtr<IDispatch> sink;
  };
  IConnectionPointContainer* owner_;
  IID eventIid_;
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
  uint32_t nextCookie_ = 1;
};

// Builds an event's argument list in declaration order and hands it out last-first. Texts that
// cannot be copied become VT_ERROR E_OUTOFMEMORY, as sinks expect.
class EventArgs {
 public:
  EventArgs() = default;
  EventArgs(const EventArgs&) = delete;
  EventArgs& operator=(const EventArgs&) = delete;
  ~EventArgs();

  EventArgs& Add(int32_t value);
  EventArgs& Add(std::u16string_view text);
  EventArgs& Add(const char16_t* text) { return Add(std::u16string_view(text ? text : u"")); }
  // Takes ownership.
  EventArgs& AddValue(VARIANT value);

  // Valid until the next Add or the end of this object.
  DISPPARAMS& Params();

 private:
  std::vector<VARIANT> reversed_;  // last argument first
  DISPPARAMS params_{};
};

}  // namespace plat::com
