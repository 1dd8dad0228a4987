// The embedded browser strip as the desktop shows it: the page at the strip's address, fetched
// through the internet service on a thread of its own (bounded in time and size, and given up
// when the strip goes) and drawn as rich text. It loads nothing else (no images, no style sheets,
// no links followed), so a banner can neither reach the network again nor read local files. A
// strip whose page does not come stays empty.
#pragma once

#include <QTextBrowser>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace plat::desktop {

class BannerView final : public QTextBrowser {
 public:
  // Most bytes of a page taken, and the time the whole fetch may take.
  static constexpr size_t kMaxPageBytes = 64 * 1024;
  static constexpr int kDeadlineMs = 5000;

  BannerView();
  ~BannerView() override;

  // Fetches and shows the page at url (http or https) unless it already shows it or is on its way.
  void Navigate(const std::string& url);

  QVariant loadResource(int type, const QUrl& name) override;

 private:
  struct Fetch;
  void Stop();

  std::string url_;
  std::shared_ptr<Fetch> fetch_;
  std::thread worker_;
};

}  // namespace plat::desktop
