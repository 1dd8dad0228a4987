// Where the site's paths point: PALUM_SITE_HOST names a host (plain HTTP) or an address with its
// scheme.
#include "engine/site_service.h"

#include <gtest/gtest.h>

#include "tests/fixtures/site_server.h"

namespace palum {
namespace {

TEST(SiteService, TheSiteIsAHostOrAnAddressWithItsScheme) {
  struct Case {
    const char* site;
    const char* url;
  };
  const Case cases[] = {
      {"site.test", "http://site.test/ad/"},
      {"site.test:8080", "http://site.test:8080/ad/"},
      {"https://site.test", "https://site.test/ad/"},
      {"https://site.test:8443/", "https://site.test:8443/ad/"},
      {"HTTP://Site.Test:81", "HTTP://Site.Test:81/ad/"},
      {"[::1]:8080", "http://[::1]:8080/ad/"},
  };
  for (const Case& c : cases) {
    palum::testing::EnvScope site("PALUM_SITE_HOST", c.site);
    EXPECT_EQ(SiteUrl(kAdPath), c.url) << c.site;
  }
}

}  // namespace
}  // namespace palum
