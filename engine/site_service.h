// The maker's web server: where its addresses point, and one bounded POST to it. The site comes
// from the build (PALUM_SITE_HOST) unless the environment variable of the same name gives another:
// a host or host:port (plain HTTP), or an address with its scheme (https://host:port); the paths
// are fixed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "httpclient/client.h"

namespace palum {

inline constexpr std::string_view kSettingsPath = "/_clientphp/server_info.php";
inline constexpr std::string_view kStatusReportPath = "/_clientphp/logout.php";
inline constexpr std::string_view kErrorReportPath = "/_clientphp/errout.php";
inline constexpr std::string_view kAdPath = "/ad/";
inline constexpr const char* kSiteUserAgent = "Palum 1.0 Beta";

// Limits of every wait of a site request, so an unreachable site holds its caller a few seconds
// at most.
inline constexpr uint32_t kSiteConnectTimeoutMs = 2000;
inline constexpr uint32_t kSiteIoTimeoutMs = 3000;
// One limit for a whole site request (connect, head and body), however the site spreads its bytes:
// a site that drips its answer cannot hold a job's start or the report queue for long.
inline constexpr uint32_t kSiteDeadlineMs = 5000;

// The site as it is named now: host, host:port, or scheme://host:port.
std::string SiteHost();
// The address of path on the site: SiteHost() with its scheme ("http://" when it names none).
std::string SiteUrl(std::string_view path);

// Posts client's parameters URL-encoded to url (an address on the site) without caching, in
// steps of step bytes, and returns the response. The session carries the site's time-outs, the
// deadline of the whole request (kSiteDeadlineMs from now; reading the response's body counts
// too) and, when given, the cancel flag; the response holds only the request's own handles, so
// session must outlive it. Throws what the library throws.
std::unique_ptr<Dovik::CHttpResponseT> PostToSite(Dovik::CHttpClientT& client,
                                                  plat::inet::UniqueHandle& session,
                                                  const std::string& url, uint32_t step,
                                                  const std::atomic<bool>* cancel);

}  // namespace palum
