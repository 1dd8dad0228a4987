// The banner's page: one GET through platform/inet on a worker thread, its answer handed back to
// the UI thread through Qt's queued calls.
#include "platform/desktop/banner_view.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/desktop/qt_text.h"
#include "platform/inet/internet.h"

namespace plat::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// Only the text's side is folded to lower case, so prefix must already be lower case. A text
// shorter than the prefix fails, and text may go on past it: "Text/HTML; charset=utf-8" starts
// with "text/html".
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  return true;
}

}  // namespace

// The cancel flag of one fetch. Stop sets it on the UI thread; the worker and the answer it queues
// each hold the struct through a shared_ptr, so the flag outlives fetch_.
struct BannerView::Fetch {
  std::atomic<bool> cancel{false};
};

BannerView::BannerView() {
  setReadOnly(true);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setFocusPolicy(Qt::NoFocus);
}

BannerView::~BannerView() { Stop(); }

void BannerView::Stop() {
  if (fetch_) fetch_->cancel = true;
  // Every wait of the fetch looks at the flag at least every 100 ms.
  if (worker_.joinable()) worker_.join();
  // Dropped only after the join. A queued answer still pending keeps its own reference and finds
  // cancel set.
  fetch_.reset();
}

// Every resource the rich text asks for, such as an image or a style sheet, comes back empty, so
// only the page's own text is drawn.
QVariant BannerView::loadResource(int, const QUrl&) { return QVariant(); }

void BannerView::Navigate(const std::string& url) {
  // The same address again changes nothing, whether its page showed or failed. A different one
  // first cancels and joins the running fetch.
  if (url == url_) return;
  Stop();
  url_ = url;
  // The view is emptied before the address is checked, so an address that is not http or https, or
  // that has no host, leaves it empty.
  clear();
  const QUrl parsed(ToQt(url));
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || (scheme != "http" && scheme != "https") || parsed.host().isEmpty())
    return;
  const bool secure = scheme == "https";
  const std::string host = FromQt(parsed.host());
  const uint16_t port = static_cast<uint16_t>(parsed.port(secure ? 443 : 80));
  std::string target = FromQt(parsed.path(QUrl::FullyEncoded));
  if (target.empty()) target = "/";
  if (parsed.hasQuery()) target += "?" + FromQt(parsed.query(QUrl::FullyEncoded));

  auto fetch = std::make_shared<Fetch>();
  fetch_ = fetch;
  QPointer<BannerView> self(this);
  // Everything the worker needs is captured by value, so it reads no member of the view.
  worker_ = std::thread([fetch, self, host, port, target, secure] {
    namespace inet = plat::inet;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    std::string page;
    std::string type;
    bool ok = false;
    inet::UniqueHandle session(inet::Open("Palum 1.0 Beta", inet::kOpenTypePreconfig, nullptr, nullptr, 0));
    if (session) {
      inet::SetOption(session.get(), inet::kOptionConnectTimeout, 2000);
      inet::SetOption(session.get(), inet::kOptionSendTimeout, 2000);
      inet::SetOption(session.get(), inet::kOptionReceiveTimeout, 1000);
      inet::SetCancelFlag(session.get(), &fetch->cancel);
      inet::UniqueHandle connection(inet::Connect(session.get(), host.c_str(), port, "", "",
                                                  inet::kServiceHttp, 0, 0));
      inet::UniqueHandle request(connection ? inet::HttpOpenRequest(connection.get(), "GET", target.c_str(),
                                                                    nullptr, nullptr, nullptr,
                                                                    secure ? inet::kFlagSecure : 0, 0)
                                            : nullptr);
      uint32_t status = 0;
      uint32_t length = sizeof status;
      // The steps run in order and stop at the first that fails. Only a 200 answer is read.
      if (request && inet::HttpSendRequestEx(request.get(), 0) && inet::HttpEndRequest(request.get()) &&
          inet::HttpQueryInfo(request.get(), inet::kQueryStatusCode | inet::kQueryFlagNumber, &status,
                              &length, nullptr) &&
          status == 200) {
        // name is both the header asked for and the buffer its value comes back in. size goes in
        // as the capacity and comes out as the value's length. Without the header, type stays
        // empty and the page is dropped below.
        char name[256] = "Content-Type";
        uint32_t size = sizeof name;
        if (inet::HttpQueryInfo(request.get(), inet::kQueryCustom, name, &size, nullptr))
          type.assign(name, size);
        char chunk[8192];
        uint32_t got = 0;
        // The whole page within the deadline and the cap, however the server spreads its bytes.
        while (Clock::now() < deadline && page.size() < kMaxPageBytes &&
               inet::ReadFile(request.get(), chunk, sizeof chunk, &got) && got > 0)
          page.append(chunk, std::min<size_t>(got, kMaxPageBytes - page.size()));
        // A page that reaches the cap counts as too long. A 70 KB page stops at exactly 65536
        // bytes and ok is false, as it is once the deadline has passed.
        ok = page.size() < kMaxPageBytes && Clock::now() < deadline;
      }
    }
    if (!ok || fetch->cancel) return;
    const bool html = StartsWithNoCase(type, "text/html");
    const bool plain = StartsWithNoCase(type, "text/plain");
    if (!html && !plain) return;
    // Posted to the application object, so the lambda runs on the UI thread. Stop or the widget's
    // deletion may come in between, hence the checks inside. The bytes are read as UTF-8 whatever
    // charset was named.
    QMetaObject::invokeMethod(qApp, [self, fetch, page = std::move(page), html] {
      if (!self || fetch->cancel) return;
      if (html)
        self->setHtml(QString::fromUtf8(page.data(), static_cast<qsizetype>(page.size())));
      else
        self->setPlainText(QString::fromUtf8(page.data(), static_cast<qsizetype>(page.size())));
    }, Qt::QueuedConnection);
  });
}

}  // namespace plat::desktop
