// The container's side of an embedded object: its client site, whose container answers the
// browser service with the position of the window showing the page, and the log that hears which
// parameter values the object refused while it loaded.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/hosting.h"
#include "platform/com/property_bag.h"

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

// The values an object refused while loading its parameters: the property's name and the
// object's words (UTF-8), in the order told.
class LoadErrorLog final : public plat::com::ComObject<plat::com::IErrorLog> {
 public:
  plat::com::HRESULT AddError(const char16_t* name, const plat::com::EXCEPINFO* info) override;
  const std::vector<std::pair<std::string, std::string>>& Errors() const { return errors_; }

 private:
  std::vector<std::pair<std::string, std::string>> errors_;
};

// Tells the object it may be scripted and given page data (a browser asks before it does either)
// and gives it its client site. Answers the object's IOleObject, null when it has none.
plat::com::ComPtr<plat::com::IOleObject> SiteObject(const plat::com::ComPtr<plat::com::IUnknown>& object,
                                                    plat::com::IOleClientSite* site);

}  // namespace palum::host
