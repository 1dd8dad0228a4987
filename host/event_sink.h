// The host's sink for an object's events: it answers the object's event interface, hands every
// call (DISPID and arguments, first argument first) to the host, and always answers S_OK, so no
// failure of the page's handlers ever reaches the object that raised the event.
#pragma once

#include <functional>
#include <vector>

#include "platform/com/dispatch.h"

namespace palum::host {

class EventSink final : public plat::com::ComObject<plat::com::IDispatch> {
 public:
  using Handler = std::function<void(plat::com::DISPID, const std::vector<const plat::com::VARIANT*>&)>;
  EventSink(const plat::com::IID& eventIid, Handler handler)
      : eventIid_(eventIid), handler_(std::move(handler)) {}
  // The host drops its handler before it goes; later calls are answered and ignored.
  void Disconnect() { handler_ = nullptr; }

  plat::com::HRESULT GetTypeInfoCount(uint32_t* count) override;
  plat::com::HRESULT GetTypeInfo(uint32_t, plat::com::LCID, plat::com::ITypeInfo** info) override;
  plat::com::HRESULT GetIDsOfNames(const plat::com::IID&, const char16_t* const*, uint32_t,
                                   plat::com::LCID, plat::com::DISPID*) override;
  plat::com::HRESULT Invoke(plat::com::DISPID id, const plat::com::IID&, plat::com::LCID, uint16_t,
                            plat::com::DISPPARAMS* params, plat::com::VARIANT* result,
                            plat::com::EXCEPINFO*, uint32_t*) override;

 protected:
  void* FindExtraInterface(const plat::com::IID& iid) override;

 private:
  plat::com::IID eventIid_;
  Handler handler_;
};

}  // namespace palum::host
