// Connection points and event raising. Sinks are kept as IDispatch references in connection
// order; raising works on a snapshot so a sink may connect or disconnect sinks from inside its
// handler without disturbing the walk.
#include "platform/com/connection.h"

#include <exception>

namespace plat::com {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* owner, const IID& eventIid)
    : owner_(owner), eventIid_(eventIid) {}

ConnectionPoint::~ConnectionPoint() { UnadviseAll(); }

HRESULT ConnectionPoint::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid != IUnknown::kIid && iid != IConnectionPoint::kIid) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IConnectionPoint*>(this);
  return S_OK;
}

uint32_t ConnectionPoint::AddRef() { return owner_->AddRef(); }

uint32_t ConnectionPoint::Release() { return owner_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = eventIid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  owner_->AddRef();
  *container = owner_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
  if (cookie) *cookie = 0;
  if (!sink || !cookie) return E_POINTER;
  // Events arrive through IDispatch; the sink must also say it implements the event interface.
  ComPtr<IUnknown> events;
  if (FAILED(sink->QueryInterface(eventIid_, events.PutVoid())) || !events) return CONNECT_E_CANNOTCONNECT;
  ComPtr<IDispatch> dispatch;
  if (FAILED(sink->QueryInterface(IDispatch::kIid, dispatch.PutVoid())) || !dispatch) {
    return CONNECT_E_CANNOTCONNECT;
  }
  std::lock_guard lock(mutex_);
  if (nextCookie_ == 0) return CONNECT_E_ADVISELIMIT;  // every cookie handed out once
  try {
    connections_.push_back(Connection{nextCookie_, std::move(dispatch)});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *cookie = nextCookie_++;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
  ComPtr<IDispatch> dropped;  // released after the lock: a sink's destructor may call back in
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->cookie == cookie) {
        dropped = std::move(it->sink);
        connections_.erase(it);
        return S_OK;
      }
    }
  }
  return CONNECT_E_NOCONNECTION;
}

size_t ConnectionPoint::SinkCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void ConnectionPoint::UnadviseAll() {
  std::vector<Connection> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(connections_);
  }
}

size_t ConnectionPoint::Raise(DISPID id, DISPPARAMS& args) {
  std::vector<ComPtr<IDispatch>> sinks;
  {
    std::lock_guard lock(mutex_);
    try {
      sinks.reserve(connections_.size());
      for (const Connection& c : connections_) sinks.push_back(c.sink);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  size_t called = 0;
  for (const ComPtr<IDispatch>& sink : sinks) {
    VARIANT ignored;
    try {
      sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &args, &ignored, nullptr, nullptr);
    } catch (...) {
      // A sink is outside code; its failure must not reach the object raising the event.
    }
    VariantClear(&ignored);
    ++called;
  }
  return called;
}

// ---- EventArgs ------------------------------------------------------------------------------

EventArgs::~EventArgs() {
  for (VARIANT& v : reversed_) VariantClear(&v);
}

EventArgs& EventArgs::AddValue(VARIANT value) {
  try {
    reversed_.insert(reversed_.begin(), value);
  } catch (const std::bad_alloc&) {
    VariantClear(&value);
  }
  return *this;
}

EventArgs& EventArgs::Add(int32_t value) { return AddValue(VariantFromI4(value)); }

EventArgs& EventArgs::Add(std::u16string_view text) { return AddValue(VariantFromText(text)); }

DISPPARAMS& EventArgs::Params() {
  params_ = DISPPARAMS{};
  params_.rgvarg = reversed_.empty() ? nullptr : reversed_.data();
  params_.cArgs = static_cast<uint32_t>(reversed_.size());
  return params_;
}

}  // namespace plat::com
