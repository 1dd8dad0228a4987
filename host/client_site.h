// The container's side of an embedded object: its client site, whose container answers the
// browser service with the position of the window showing the page.
#pragma once

#include <cstdint>

#include "platform/com/hosting.h"

namespace palum::host {

class ClientSite final
    : public plat::com::ComObject<plat::com::IOleClientSite, plat::com::IServiceProvider,
                                  plat::com::IWebBrowserApp> {
 public:
  ClientSite(int32_t left, int32_t top) : left_(left), top_(top) {}

  plat::com::HRESULT GetContainer(plat::com::IUnknown** container) override;
  plat::com::HRESULT QueryService(const plat::com::GUID& service, const plat::com::IID& iid,
                                  void** out) override;
  plat::com::HRESULT get_Top(int32_t* top) override;
  plat::com::HRESULT get_Left(int32_t* left) override;

 private:
  int32_t left_;
  int32_t top_;
};

}  // namespace palum::host
