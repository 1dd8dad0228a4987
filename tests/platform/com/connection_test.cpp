// Event sinks connected to an object receive each event once, in connection order, with the
// arguments in declaration order; a failing or misbehaving sink does not stop the next.
#include "platform/com/connection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace plat::com {
namespace {

// GuidLiteral is constexpr, so this identifier is parsed at compile time; the sinks and the
// connection point must both carry it for Advise to accept a sink.
constexpr IID kEventsIid = GuidLiteral("{7A1C3E55-0F6B-4D8E-A1B2-C3D4E5F60718}");
constexpr DISPID kLogout = 1;
constexpr DISPID kRefresh = 6;

std::shared_ptr<const TypeDesc> EventsType() {
  auto t = std::make_shared<TypeDesc>();
  t->kind = TypeKind::Dispinterface;
  t->name = "_IEvents";
  t->guid = kEventsIid;
  // LOGOUT declares an I4 and then a BSTR, the order in which the sinks read I4(0) and Text(1);
  // Refresh takes nothing.
  t->members = {{"LOGOUT", kLogout, MemberKind::Method, {{VT_I4}, {VT_BSTR}}},
                {"Refresh", kRefresh, MemberKind::Method, {}}};
  return t;
}

// An object raising events, with its connection point embedded.
class Source final : public ComObject<IConnectionPointContainer> {
 public:
  // The point is given this object as its owner; the lifetime test below shows that references on
  // the point count on the owner.
  explicit Source(bool* destroyed) : point_(this, kEventsIid), destroyed_(destroyed) {}
  ~Source() override { *destroyed_ = true; }

  // The out pointer is cleared before any refusal, so a caller sees null on failure; on success a
  // reference is added for the caller, as COM out parameters require.
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != kEventsIid) return CONNECT_E_NOCONNECTION;
    point_.AddRef();
    *out = &point_;
    return S_OK;
  }
  // Gives the tests direct access for raising events, without going through COM reference
  // counting.
  ConnectionPoint& Point() { return point_; }

 private:
  ConnectionPoint point_;
  bool* destroyed_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = MakeObject<Source>(&destroyed_);
    // point_ holds the reference that FindConnectionPoint added.
    ASSERT_EQ(source_->FindConnectionPoint(kEventsIid, point_.Put()), S_OK);
  }

  // A sink that appends "<tag>:<event>(<args>)" to the shared log and then answers `result`.
  ComPtr<IDispatch> Sink(const std::string& tag, HRESULT result = S_OK, bool throws = false) {
    // The sink is built from EventsType, so its identifier matches the events interface that
    // Advise checks.
    DispatchMembers members(EventsType());
    members.Bind("LOGOUT", [this, tag, result, throws](Call& c) -> HRESULT {
      // The line is logged before the sink fails or throws, so the log shows every sink that was
      // reached.
      log_.push_back(tag + ":LOGOUT(" + std::to_string(c.I4(0)) + "," +
                     std::string(c.Text(1).begin(), c.Text(1).end()) + ")");
      if (throws) throw std::runtime_error("sink failed");
      return result;
    });
    members.Bind("Refresh", [this, tag](Call&) {
      log_.push_back(tag + ":Refresh");
      return S_OK;
    });
    return MakeDispatch(std::move(members));
  }

  // A cookie of 0 is never handed out, so it starts at 0 and must come back changed.
  uint32_t Connect(const ComPtr<IDispatch>& sink) {
    uint32_t cookie = 0;
    EXPECT_EQ(point_->Advise(sink.Get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    return cookie;
  }

  void RaiseLogout(int32_t code, std::u16string_view text) {
    EventArgs args;
    // Arguments are added in declaration order; EventArgs reverses them into DISPPARAMS order.
    args.Add(code).Add(text);
    source_->Point().Raise(kLogout, args.Params());
  }

  bool destroyed_ = false;
  ComPtr<Source> source_;
  ComPtr<IConnectionPoint> point_;
  std::vector<std::string> log_;
};

TEST_F(ConnectionTest, FindsOnlyItsEventInterface) {
  ComPtr<IConnectionPoint> other;
  EXPECT_EQ(source_->FindConnectionPoint(IID_IDispatch, other.Put()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(other);
  IID iid{};
  ASSERT_EQ(point_->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, kEventsIid);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point_->GetConnectionPointContainer(back.Put()), S_OK);
  // Compared as IConnectionPointContainer because that is the interface pointer the point returns
  // for its owner.
  EXPECT_EQ(back.Get(), static_cast<IConnectionPointContainer*>(source_.Get()));
}

TEST_F(ConnectionTest, TwoSinksReceiveEachEventOnceInConnectionOrder) {
  // The temporary sink is released once Connect returns, so the connection's reference alone keeps
  // it alive.
  Connect(Sink("first"));
  Connect(Sink("second"));
  RaiseLogout(70031, u"a.txt");
  EventArgs none;
  source_->Point().Raise(kRefresh, none.Params());
  // Each event reaches every sink before the next event is raised.
  EXPECT_EQ(log_, (std::vector<std::string>{"first:LOGOUT(70031,a.txt)", "second:LOGOUT(70031,a.txt)",
                                            "first:Refresh", "second:Refresh"}));
}

TEST_F(ConnectionTest, FailingSinkDoesNotStopTheNext) {
  // A failed HRESULT and a thrown exception each end only that sink's call.
  Connect(Sink("fails", E_FAIL));
  Connect(Sink("throws", S_OK, true));
  Connect(Sink("fine"));
  RaiseLogout(90001, u"");
  EXPECT_EQ(log_, (std::vector<std::string>{"fails:LOGOUT(90001,)", "throws:LOGOUT(90001,)", "fine:LOGOUT(90001,)"}));
}

TEST_F(ConnectionTest, UnadviseStopsDeliveryAndUnknownCookiesAreRefused) {
  uint32_t first = Connect(Sink("first"));
  uint32_t second = Connect(Sink("second"));
  EXPECT_NE(first, second);
  ASSERT_EQ(point_->Unadvise(first), S_OK);
  EXPECT_EQ(point_->Unadvise(first), CONNECT_E_NOCONNECTION);
  // 0 was never issued as a cookie, so it is refused like a cookie that was already removed.
  EXPECT_EQ(point_->Unadvise(0), CONNECT_E_NOCONNECTION);
  RaiseLogout(1, u"x");
  EXPECT_EQ(log_, (std::vector<std::string>{"second:LOGOUT(1,x)"}));
}

TEST_F(ConnectionTest, SinkMustAnswerTheEventInterface) {
  auto plain = std::make_shared<TypeDesc>(*EventsType());
  plain->guid = GuidLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  ComPtr<IDispatch> stranger = MakeDispatch(DispatchMembers(plain));
  uint32_t cookie = 5;
  // The members are the same but the identifier differs, so the point refuses the sink and resets
  // the cookie from 5 to 0.
  EXPECT_EQ(point_->Advise(stranger.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(point_->Advise(nullptr, &cookie), E_POINTER);
  // Neither refused attempt left a connection behind.
  EXPECT_EQ(source_->Point().SinkCount(), 0u);
}

TEST_F(ConnectionTest, SinkMayDisconnectItselfWhileAnEventIsRaised) {
  uint32_t selfCookie = 0;
  DispatchMembers members(EventsType());
  // selfCookie is captured by reference and set by Connect below, before any event is raised.
  members.Bind("Refresh", [this, &selfCookie](Call&) {
    log_.push_back("leaver:Refresh");
    return point_->Unadvise(selfCookie);
  });
  ComPtr<IDispatch> leaver = MakeDispatch(std::move(members));
  selfCookie = Connect(leaver);
  leaver.Reset();  // the connection holds the only reference now
  Connect(Sink("stays"));
  EventArgs none;
  // Raise returns how many sinks it called: both on the first pass, because the leaver removes
  // itself only during its own call, and only "stays" on the second.
  EXPECT_EQ(source_->Point().Raise(kRefresh, none.Params()), 2u);
  EXPECT_EQ(source_->Point().Raise(kRefresh, none.Params()), 1u);
  EXPECT_EQ(log_, (std::vector<std::string>{"leaver:Refresh", "stays:Refresh", "stays:Refresh"}));
}

TEST_F(ConnectionTest, PointKeepsItsOwnerAliveAndOwnerReleasesSinks) {
  ComPtr<IDispatch> sink = Sink("s");
  Connect(sink);
  source_.Reset();
  EXPECT_FALSE(destroyed_);  // point_ still holds a reference, counted on the owner
  sink->AddRef();
  EXPECT_EQ(sink->Release(), 2u);  // ours and the connection's
  point_.Reset();
  // Dropping the last reference on the point destroys the owner, which lets go of its sinks.
  EXPECT_TRUE(destroyed_);
  sink->AddRef();
  // Once the connection's reference is gone, only the test's own reference remains.
  EXPECT_EQ(sink->Release(), 1u);
}

TEST(EventArgs, HandsArgumentsOutLastFirst) {
  EventArgs args;
  args.Add(u"file.bin").Add(10).Add(20);
  DISPPARAMS& p = args.Params();
  ASSERT_EQ(p.cArgs, 3u);
  EXPECT_EQ(p.cNamedArgs, 0u);
  // rgvarg holds the last added argument first, so 20 sits at index 0 and the text at index 2.
  EXPECT_EQ(p.rgvarg[0].lVal, 20);
  EXPECT_EQ(p.rgvarg[1].lVal, 10);
  ASSERT_EQ(p.rgvarg[2].vt, VT_BSTR);
  EXPECT_EQ(BstrView(p.rgvarg[2].bstrVal), u"file.bin");
}

}  // namespace
}  // namespace plat::com
