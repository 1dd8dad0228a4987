// The control and the maker's web server (a real palum-server): one settings request per job,
// one report per finished file and per error, with the fields in their wire order, in the order of
// the events; and no event waits for the site, whether it is gone or stalls.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/notify.h"
#include "engine/status_codes.h"
#include "tests/control/control_fixture.h"
#include "tests/fixtures/http_recorder.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/site_server.h"

namespace palum::test {
namespace {

// A sink that counts, when each event arrives, the reports a server has recorded by then.
class ReportCountingSink final : public ComObject<IDispatch> {
 public:
  explicit ReportCountingSink(std::function<size_t()> count) : count_(std::move(count)) {}
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 uint32_t*) override {
    reportsAtEvent.push_back(count_());
    return S_OK;
  }
  std::vector<size_t> reportsAtEvent;

 protected:
  void* FindExtraInterface(const IID& iid) override {
    return iid == kIidPalumCtlEvents ? static_cast<IDispatch*>(this) : nullptr;
  }

 private:
  std::function<size_t()> count_;
};

struct WantReport {
  const char* kind;   // "status" or "error"
  const char* body;   // the raw form body, fields in the order sent
};

class SiteReportsTest : public ControlTest {
 protected:
  // The reports go out from a sender of their own: they are waited for.
  void ExpectReports(const std::vector<WantReport>& want) {
    palum::testing::WaitFor([&] { return site.Reports().size() >= want.size(); },
                            std::chrono::seconds(20));
    const std::vector<nlohmann::json> got = site.Reports();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].value("report", ""), want[i].kind);
      EXPECT_EQ(got[i].value("body", ""), want[i].body);
    }
  }
  // A download job without files: the set-up runs, then ERROUT 90003 and the end.
  void RunEmptyDownload() {
    Sink().Clear();
    ASSERT_EQ(CallByName(u"Run"), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !ctl->Engine().HoldsThread(); }));
    ASSERT_EQ(Ids(), std::vector<DISPID>{event::kErrout});
  }

  palum::testing::SiteServer site;
};

TEST_F(SiteReportsTest, EachJobAsksForTheSettingsOnce) {
  Load({{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"HTTP"}});
  Activate();
  const int32_t protocols[] = {HTTP, FTP, SOCKET};
  size_t runs = 0;
  for (int32_t protocol : protocols) {
    SCOPED_TRACE(protocol);
    g_settings.protocol.store(protocol);
    RunEmptyDownload();
    ++runs;
    EXPECT_EQ(site.SettingsRequests(runs), runs);
  }
  ExpectReports({{"error", "errid=90003&msg="}, {"error", "errid=90003&msg="},
                 {"error", "errid=90003&msg="}});
}

TEST_F(SiteReportsTest, FinishedFilesAndEveryErrorAreReportedInTheOrderOfTheirEvents) {
  Load({{u"Mode", u"DOWNLOAD"}});
  Activate();
  NotifyLog(kLogUploadBegins, "%s", "a.txt");  // no report
  NotifyLog(kLogUploadComplete, "%s", "a&b.txt");
  NotifyLog(kLogDownloadEnded, "%s", "c d.bin");
  NotifyLog(kLogDownloadBegins, "%s", "c d.bin");  // no report
  NotifyErrorText("%s", "limit reached");
  NotifyError(kErrFileOpen, "(%d)", 13);
  PumpPending();

  ASSERT_EQ(Ids(), (std::vector<DISPID>{event::kLogout, event::kLogout, event::kLogout,
                                         event::kLogout, event::kErrout, event::kErrout}));
  ExpectReports({{"status", "msg=a%26b%2Etxt&numid=70032"},
                 {"status", "msg=c+d%2Ebin&numid=70003"},
                 {"error", "errid=0&msg=limit+reached"},
                 {"error", "errid=90027&msg=%2813%29"}});
  const std::vector<nlohmann::json> got = site.Reports();
  EXPECT_EQ(got[0].value("numid", 0), kLogUploadComplete);
  EXPECT_EQ(got[0].value("msg", ""), "a&b.txt");
  EXPECT_EQ(got[2].value("errid", -1), 0);
}

TEST_F(SiteReportsTest, SetLogoutAndSetErroutReportThroughTheControlWindow) {
  Load({{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"SOCKET"}});
  Activate();
  EXPECT_EQ(CallByName(u"SetErrout", {Int(7), Text(u"before any job")}), S_OK);
  RunEmptyDownload();
  Sink().Clear();
  const std::u16string message(300, u'm');
  EXPECT_EQ(CallByName(u"SetLogout", {Int(kLogDownloadEnded), Text(u"f.txt")}), S_OK);
  EXPECT_EQ(CallByName(u"SetLogout", {Int(kLogUploadBegins), Text(u"f.txt")}), S_OK);
  EXPECT_EQ(CallByName(u"SetErrout", {Int(12), Text(message.c_str())}), S_OK);
  ExpectReports({{"error", "errid=90003&msg="},
                 {"status", "msg=f%2Etxt&numid=70003"},
                 {"error", ("errid=12&msg=" + std::string(259, 'm')).c_str()}});
}

TEST_F(SiteReportsTest, WithTheServerGoneEveryEventStillReachesThePage) {
  Load({{u"Mode", u"DOWNLOAD"}, {u"Protocol", u"HTTP"}});
  Activate();
  site.Stop();
  RunEmptyDownload();
  Sink().Clear();
  NotifyLog(kLogUploadComplete, "%s", "a.txt");
  NotifyLog(kLogDownloadEnded, "%s", "b.txt");
  NotifyErrorText("%s", "limit");
  PumpPending();
  ASSERT_EQ(Ids(), (std::vector<DISPID>{event::kLogout, event::kLogout, event::kErrout}));
  EXPECT_EQ(TextOf(Sink().events[0].argsLastFirst[0]), u"a.txt");
  EXPECT_EQ(TextOf(Sink().events[2].argsLastFirst[0]), u"limit");
}

// A site that takes each report and never answers holds no event: all of them reach the page at
// once, while the first report is still under way; the site still gets every report, in order,
// each given up at its deadline.
TEST_F(SiteReportsTest, AStalledSiteHoldsNoEvent) {
  Load({{u"Mode", u"DOWNLOAD"}});
  Activate();
  palum_test::HttpRecorder stalling;
  palum_test::HttpRecorder::Answer stall;
  stall.kind = palum_test::HttpRecorder::Answer::Kind::Stall;
  stalling.SetAnswer(stall);
  auto counter = MakeObject<ReportCountingSink>([&] { return stalling.Requests().size(); });
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(ctl.As<IConnectionPointContainer>()->FindConnectionPoint(kIidPalumCtlEvents,
                                                                     point.Put()),
            S_OK);
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(counter->Identity(), &cookie), S_OK);
  palum::testing::EnvScope host("PALUM_SITE_HOST", "127.0.0.1:" + std::to_string(stalling.Port()));
  NotifyErrorText("%s", "one");
  NotifyErrorText("%s", "two");
  NotifyLog(kLogDownloadEnded, "%s", "three");
  PumpPending();
  ASSERT_EQ(Ids(), (std::vector<DISPID>{event::kErrout, event::kErrout, event::kLogout}));
  // The server answers one connection at a time and holds the first: the later reports cannot
  // have reached it before their events did.
  ASSERT_EQ(counter->reportsAtEvent.size(), 3u);
  EXPECT_LE(counter->reportsAtEvent[2], 1u);
  ASSERT_TRUE(stalling.WaitForRequests(3, 30000));
  const auto requests = stalling.Requests();
  EXPECT_EQ(requests[0].body, "errid=0&msg=one");
  EXPECT_EQ(requests[1].body, "errid=0&msg=two");
  EXPECT_EQ(requests[2].body, "msg=three&numid=70003");
  point->Unadvise(cookie);
}

}  // namespace
}  // namespace palum::test
