// Tests of drag and drop: registration per window and the window value it sets, the reference the
// registry holds (also past the window's end), and the order and effects of a user's drop.
#include "platform/shell/drag_drop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plat::shell {
namespace {

// Records the calls it gets and the effects offered; answers with the chosen results.
struct RecordingTarget final : plat::com::ComObject<IDropTarget> {
  // deleted_ is set from the destructor, so a test can see when the last reference to the target
  // has been released.
  explicit RecordingTarget(bool* deleted = nullptr) : deleted_(deleted) {}
  ~RecordingTarget() override {
    if (deleted_) *deleted_ = true;
  }
  HRESULT DragEnter(const DropData& data, uint32_t, DropPoint, uint32_t* effect) override {
    calls.push_back("enter");
    // The effect offered is recorded before it is overwritten with the answer, so a test can check
    // what each step was offered.
    offered.push_back(*effect);
    enteredWith = data.FileCount();
    *effect = enterEffect;
    return enterResult;
  }
  HRESULT DragOver(uint32_t, DropPoint, uint32_t* effect) override {
    calls.push_back("over");
    offered.push_back(*effect);
    *effect = kDropEffectMove;  // a drop may change its mind before the drop
    return plat::com::S_OK;
  }
  HRESULT DragLeave() override {
    calls.push_back("leave");
    return plat::com::S_OK;
  }
  HRESULT Drop(const DropData& data, uint32_t, DropPoint, uint32_t* effect) override {
    calls.push_back("drop");
    offered.push_back(*effect);
    droppedWith = data.FileCount();
    *effect = dropEffect;
    return dropResult;
  }

  std::vector<std::string> calls;
  std::vector<uint32_t> offered;
  size_t enteredWith = 0, droppedWith = 0;
  // Enter answers copy, DragOver answers move and Drop answers link, so the effect the caller ends
  // up with shows which step it came from.
  uint32_t enterEffect = kDropEffectCopy, dropEffect = kDropEffectLink;
  HRESULT enterResult = plat::com::S_OK, dropResult = plat::com::S_OK;
  bool* deleted_;
};

class DragDrop : public ::testing::Test {
 protected:
  // Revoking first releases the registry's reference to a target even when the test failed midway.
  // The window is destroyed only if it still exists, because some tests destroy it themselves.
  void TearDown() override {
    RevokeDragDrop(window);
    if (IsWindow(window)) DestroyWindow(window);
  }
  Hwnd window = CreateWindow(nullptr, 0, "DropHere", "", 0, kWsVisible, Rect{0, 0, 100, 100});
};

constexpr uint32_t kEveryEffect = kDropEffectCopy | kDropEffectMove | kDropEffectLink;

TEST_F(DragDrop, RegistrationIsOnePerWindowAndReadableAsTheWindowValue) {
  auto target = plat::com::MakeObject<RecordingTarget>();
  auto other = plat::com::MakeObject<RecordingTarget>();
  EXPECT_EQ(RegisteredDropTarget(window), nullptr);
  ASSERT_EQ(RegisterDragDrop(window, target.Get()), plat::com::S_OK);
  // A second registration on the same window is refused, and the first target stays in place.
  EXPECT_EQ(RegisterDragDrop(window, other.Get()), DRAGDROP_E_ALREADYREGISTERED);
  EXPECT_EQ(RegisteredDropTarget(window), target.Get());
  // The window value holds the target's IDropTarget pointer. The object is cast to that interface
  // first, so the compared number is the interface pointer.
  EXPECT_EQ(GetWindowData(window, "OleDropTargetInterface"),
            reinterpret_cast<intptr_t>(static_cast<IDropTarget*>(target.Get())));
  EXPECT_EQ(HeldDropTarget(window).Get(), target.Get());

  EXPECT_EQ(RevokeDragDrop(window), plat::com::S_OK);
  EXPECT_EQ(RegisteredDropTarget(window), nullptr);
  EXPECT_EQ(HeldDropTarget(window), nullptr);
  EXPECT_EQ(RevokeDragDrop(window), DRAGDROP_E_NOTREGISTERED);
  // After a revoke the window is free again, and registering a different target succeeds.
  EXPECT_EQ(RegisterDragDrop(window, other.Get()), plat::com::S_OK);  // free again
}

TEST_F(DragDrop, RefusesANullTargetOrAWindowThatIsGone) {
  auto target = plat::com::MakeObject<RecordingTarget>();
  EXPECT_EQ(RegisterDragDrop(window, nullptr), plat::com::E_INVALIDARG);
  DestroyWindow(window);
  // A window that is already destroyed is refused like a null target, and nothing is held for it.
  EXPECT_EQ(RegisterDragDrop(window, target.Get()), plat::com::E_INVALIDARG);
  EXPECT_EQ(HeldDropTarget(window), nullptr);
}

TEST_F(DragDrop, TheRegistryHoldsTheTargetUntilRevokedEvenAfterTheWindowWent) {
  bool deleted = false;
  {
    auto target = plat::com::MakeObject<RecordingTarget>(&deleted);
    ASSERT_EQ(RegisterDragDrop(window, target.Get()), plat::com::S_OK);
  }
  // The local reference has gone, but the registry still holds one, so the target is not deleted.
  EXPECT_FALSE(deleted);
  DestroyWindow(window);
  EXPECT_FALSE(deleted);
  EXPECT_NE(HeldDropTarget(window), nullptr);  // the owner can still find its entry
  uint32_t effect = kDropEffectCopy;
  // The window is gone, so the drop is refused and the effect is cleared. The registration itself
  // stays until it is revoked.
  EXPECT_EQ(DropFiles(window, DropData({"/a"}), &effect), DRAGDROP_E_NOTREGISTERED);
  EXPECT_EQ(effect, kDropEffectNone);
  EXPECT_EQ(RevokeDragDrop(window), plat::com::S_OK);
  // Revoking drops the registry's reference, which was the last one.
  EXPECT_TRUE(deleted);
  EXPECT_EQ(RevokeDragDrop(window), DRAGDROP_E_NOTREGISTERED);
}

TEST_F(DragDrop, DropEntersMovesOverAndDropsOfferingEveryEffect) {
  auto target = plat::com::MakeObject<RecordingTarget>();
  ASSERT_EQ(RegisterDragDrop(window, target.Get()), plat::com::S_OK);
  uint32_t effect = kDropEffectNone;
  EXPECT_EQ(DropFiles(window, DropData({"/a", "/b"}), &effect), plat::com::S_OK);
  EXPECT_EQ(target->calls, (std::vector<std::string>{"enter", "over", "drop"}));
  // Each step is offered every effect afresh, whatever the step before it took.
  EXPECT_EQ(target->offered, (std::vector<uint32_t>{kEveryEffect, kEveryEffect, kEveryEffect}));
  EXPECT_EQ(target->enteredWith, 2u);
  EXPECT_EQ(target->droppedWith, 2u);
  EXPECT_EQ(effect, kDropEffectLink);  // what the drop took
}

TEST_F(DragDrop, FailuresReachTheCallerWithNoEffect) {
  struct Case {
    const char* what;
    HRESULT enterResult, dropResult;
    std::vector<std::string> calls;
  };
  // If Enter refuses, only Enter is called: there is no DragOver, Drop or DragLeave, and Enter's
  // error is returned. If Drop refuses, all three steps run and Drop's error is returned. Either
  // way the caller's effect is cleared to none.
  const Case cases[] = {
      {"enter refused", plat::com::E_FAIL, plat::com::S_OK, {"enter"}},
      {"drop refused", plat::com::S_OK, plat::com::E_UNEXPECTED, {"enter", "over", "drop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = plat::com::MakeObject<RecordingTarget>();
    target->enterResult = c.enterResult;
    target->dropResult = c.dropResult;
    ASSERT_EQ(RegisterDragDrop(window, target.Get()), plat::com::S_OK);
    uint32_t effect = kDropEffectCopy;
    EXPECT_EQ(DropFiles(window, DropData({"/a"}), &effect),
              plat::com::FAILED(c.enterResult) ? c.enterResult : c.dropResult);
    EXPECT_EQ(effect, kDropEffectNone);
    EXPECT_EQ(target->calls, c.calls);
    RevokeDragDrop(window);
  }
}

TEST_F(DragDrop, AWindowWithoutATargetTakesNoDrop) {
  uint32_t effect = kDropEffectCopy;
  EXPECT_EQ(DropFiles(window, DropData({"/a"}), &effect), DRAGDROP_E_NOTREGISTERED);
  EXPECT_EQ(effect, kDropEffectNone);
  // A null effect pointer is accepted; the call still reports that no target is registered.
  EXPECT_EQ(DropFiles(window, DropData({"/a"}), nullptr), DRAGDROP_E_NOTREGISTERED);
}

}  // namespace
}  // namespace plat::shell
