// Site addresses and the bounded POST every site request uses.
#include "engine/site_service.h"

#include <cctype>
#include <cstdlib>

#include "httpclient/post_stat.h"
#include "platform/inet/internet.h"

#ifndef PALUM_SITE_HOST_DEFAULT
// The host used when the build names none; the environment can still replace it at run time.
#define PALUM_SITE_HOST_DEFAULT "localhost"
#endif

namespace palum {

std::string SiteHost() {
  // An empty PALUM_SITE_HOST counts as unset, so the build's host is used then.
  if (const char* host = std::getenv("PALUM_SITE_HOST"); host && *host) return host;
  return PALUM_SITE_HOST_DEFAULT;
}

std::string SiteUrl(std::string_view path) {
  std::string base = SiteHost();
  // An address with its scheme names HTTP or HTTPS itself; a bare host (or host:port) is plain
  // HTTP, as the site has always been reached.
  auto startsNoCase = [&base](std::string_view prefix) {
    if (base.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(base[i])) != prefix[i]) return false;
    return true;
  };
  if (!startsNoCase("http://") && !startsNoCase("https://")) base = "http://" + base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

std::unique_ptr<Dovik::CHttpResponseT> PostToSite(Dovik::CHttpClientT& client,
                                                  plat::inet::UniqueHandle& session,
                                                  const std::string& url, uint32_t step,
                                                  const std::atomic<bool>* cancel) {
  namespace inet = plat::inet;
  client.SetInternet(kSiteUserAgent, inet::kOpenTypePreconfig, nullptr, nullptr, 0);
  // Any earlier handle held by session is released here; the response needs this session to stay
  // alive.
  session.reset(client.OpenInternet());
  // All limits are set before the post starts, so every wait of the request is bounded.
  inet::SetOption(session.get(), inet::kOptionConnectTimeout, kSiteConnectTimeoutMs);
  inet::SetOption(session.get(), inet::kOptionSendTimeout, kSiteIoTimeoutMs);
  inet::SetOption(session.get(), inet::kOptionReceiveTimeout, kSiteIoTimeoutMs);
  inet::SetDeadline(session.get(), kSiteDeadlineMs);
  if (cancel) inet::SetCancelFlag(session.get(), cancel);
  client.StartPostContext(session.get(), nullptr, url.c_str(), Dovik::kPostFlagsNoCache, nullptr,
                          nullptr, nullptr);
  Dovik::CHttpPostStatT stat;
  // The loop ends only when Proceed hands back a response, or when the library throws.
  for (;;) {
    client.QueryPostStat(stat);
    if (auto response = client.Proceed(step)) return response;
  }
}

}  // namespace palum
