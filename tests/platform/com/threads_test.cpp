// Objects shared between threads: reference counts and connection lists stay consistent when
// several threads take and drop references, connect and disconnect at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/connection.h"

namespace plat::com {
namespace {

// The connection point and the sinks' dispinterface share this IID, and FindConnectionPoint
// answers no other.
constexpr IID kEventsIid = GuidLiteral("{5B0D6C1A-2E3F-4A5B-8C7D-9E0F1A2B3C4D}");

class Source final : public ComObject<IConnectionPointContainer> {
 public:
  // point_ is constructed with this Source as its container. destroyed_ points at a counter that
  // outlives the object, so the test can count destructor runs.
  explicit Source(std::atomic<int>* destroyed) : point_(this, kEventsIid), destroyed_(destroyed) {}
  ~Source() override { destroyed_->fetch_add(1); }
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override {
    if (iid != kEventsIid) return CONNECT_E_NOCONNECTION;
    // The caller's ComPtr releases the pointer it receives, so a reference is taken here for it
    // before handing out the embedded point.
    point_.AddRef();
    *out = &point_;
    return S_OK;
  }
  ConnectionPoint& Point() { return point_; }

 private:
  ConnectionPoint point_;
  std::atomic<int>* destroyed_;
};

// Four threads each make 200 rounds. Each round finds the point, advises a new sink, and unadvises
// it, while thread 0 also raises the event once per round. Counts and lists must stay consistent
// throughout.
TEST(Threads, ReferencesAndConnectionsFromManyThreads) {
  std::atomic<int> destroyed{0};
  std::atomic<int> calls{0};
  auto events = std::make_shared<TypeDesc>();
  events->kind = TypeKind::Dispinterface;
  events->guid = kEventsIid;
  events->members = {{"Ping", 1, MemberKind::Method}};
  {
    ComPtr<Source> source = MakeObject<Source>(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          ComPtr<IConnectionPoint> point;
          ASSERT_EQ(source->FindConnectionPoint(kEventsIid, point.Put()), S_OK);
          DispatchMembers members(events);
          members.Bind("Ping", [&calls](Call&) {
            calls.fetch_add(1);
            return S_OK;
          });
          ComPtr<IDispatch> sink = MakeDispatch(std::move(members));
          uint32_t cookie = 0;
          ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
          if (t == 0) {
            EventArgs none;
            // Only thread 0 raises, and its own sink is connected at that moment. That guarantees
            // at least 200 calls, while sinks of other threads may add more.
            source->Point().Raise(1, none.Params());
          }
          ASSERT_EQ(point->Unadvise(cookie), S_OK);
        }
      });
    }
    for (std::thread& th : threads) th.join();
    // Every Advise was paired with an Unadvise, so no sink may remain once all threads are joined.
    EXPECT_EQ(source->Point().SinkCount(), 0u);
    EXPECT_GE(calls.load(), 200);
  }
  // Leaving the scope drops the last reference. The source must be destroyed exactly once, so no
  // reference may be left behind by the 800 rounds.
  EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
}  // namespace plat::com
