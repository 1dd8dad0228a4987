// Tests of the file drop target: its registration, the replacement of an earlier target and the
// release at the end, the paths the owner is offered, the stop asked by the owner, data without
// files, and the copy effect.
#include "ui/file_drop_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/codepage.h"
#include "tests/ui/list_fixture.h"

namespace palum {
namespace {

using plat::shell::DropData;

// Takes paths until it has taken `stopAfter` of them.
struct RecordingOwner : FileDropOwner {
  std::vector<std::string> offered;
  size_t stopAfter = SIZE_MAX;
  bool AddDroppedFile(const char* path) override {
    offered.push_back(path);
    return offered.size() < stopAfter;
  }
};

// A target some other component registered first; it notes when it is deleted.
struct ForeignTarget final : plat::com::ComObject<IDropTarget> {
  explicit ForeignTarget(bool* deleted) : deleted_(deleted) {}
  ~ForeignTarget() override { *deleted_ = true; }
  HRESULT DragEnter(const DropData&, uint32_t, DropPoint, uint32_t*) override { return 0; }
  HRESULT DragOver(uint32_t, DropPoint, uint32_t*) override { return 0; }
  HRESULT DragLeave() override { return 0; }
  HRESULT Drop(const DropData&, uint32_t, DropPoint, uint32_t*) override {
    ++drops;
    return 0;
  }
  int drops = 0;
  bool* deleted_;
};

class FileDropTargetTest : public ::testing::Test {
 protected:
  testing::ControlWindows windows;
  RecordingOwner owner;
};

TEST_F(FileDropTargetTest, OffersEveryDroppedPathInOrderAndTakesACopy) {
  FileDropRegistration registration(windows.control, &owner);
  ASSERT_TRUE(registration.Registered());
  EXPECT_NE(RegisteredDropTarget(windows.control), nullptr);

  uint32_t effect = 0;
  EXPECT_EQ(DropFiles(windows.control, DropData({"/tmp/a.txt", "/tmp/폴더/b.txt"}), &effect),
            plat::com::S_OK);
  EXPECT_EQ(effect, kDropEffectCopy);
  EXPECT_EQ(owner.offered,
            (std::vector<std::string>{"/tmp/a.txt", plat::text::FromUtf8("/tmp/폴더/b.txt")}));
}

TEST_F(FileDropTargetTest, OwnerRefusalEndsTheDrop) {
  FileDropRegistration registration(windows.control, &owner);
  owner.stopAfter = 2;
  uint32_t effect = 0;
  EXPECT_EQ(DropFiles(windows.control, DropData({"/1", "/2", "/3", "/4"}), &effect), plat::com::S_OK);
  EXPECT_EQ(owner.offered, (std::vector<std::string>{"/1", "/2"}));
}

TEST_F(FileDropTargetTest, DataWithoutFilesIsRefusedWithTheDataAnswer) {
  FileDropRegistration registration(windows.control, &owner);
  uint32_t effect = kDropEffectMove;
  EXPECT_EQ(DropFiles(windows.control, DropData(), &effect), DV_E_FORMATETC);
  EXPECT_EQ(effect, kDropEffectNone);
  EXPECT_TRUE(owner.offered.empty());
}

TEST_F(FileDropTargetTest, EndingTheRegistrationRevokesTheTarget) {
  {
    FileDropRegistration registration(windows.control, &owner);
  }
  EXPECT_EQ(RegisteredDropTarget(windows.control), nullptr);
  uint32_t effect = 0;
  EXPECT_EQ(DropFiles(windows.control, DropData({"/a"}), &effect), DRAGDROP_E_NOTREGISTERED);
  EXPECT_TRUE(owner.offered.empty());
  // The window is free for a new registration.
  FileDropRegistration again(windows.control, &owner);
  EXPECT_TRUE(again.Registered());
}

TEST_F(FileDropTargetTest, ReplacesAnEarlierTargetAndKeepsItUntilTheEnd) {
  bool foreignDeleted = false;
  {
    auto foreign = plat::com::MakeObject<ForeignTarget>(&foreignDeleted);
    ASSERT_EQ(RegisterDragDrop(windows.control, foreign.Get()), plat::com::S_OK);
  }
  ASSERT_FALSE(foreignDeleted);  // the registry holds it
  IDropTarget* foreign = RegisteredDropTarget(windows.control);
  {
    FileDropRegistration registration(windows.control, &owner);
    ASSERT_TRUE(registration.Registered());
    EXPECT_NE(RegisteredDropTarget(windows.control), foreign);
    EXPECT_FALSE(foreignDeleted);  // revoked, but held by the registration
    uint32_t effect = 0;
    DropFiles(windows.control, DropData({"/x"}), &effect);
    EXPECT_EQ(owner.offered, std::vector<std::string>{"/x"});
    EXPECT_EQ(static_cast<ForeignTarget*>(foreign)->drops, 0);
  }
  EXPECT_TRUE(foreignDeleted);
}

TEST_F(FileDropTargetTest, AWindowThatIsGoneTakesNoRegistration) {
  plat::DestroyWindow(windows.control);
  FileDropRegistration registration(windows.control, &owner);
  EXPECT_FALSE(registration.Registered());
}

TEST_F(FileDropTargetTest, ARegistrationOutlivingItsWindowStillGivesItsTargetBack) {
  plat::com::ComPtr<IDropTarget> held;
  {
    FileDropRegistration registration(windows.control, &owner);
    ASSERT_TRUE(registration.Registered());
    plat::DestroyWindow(windows.control);
    held = plat::shell::HeldDropTarget(windows.control);
    ASSERT_NE(held, nullptr);
  }
  EXPECT_EQ(plat::shell::HeldDropTarget(windows.control), nullptr);
  EXPECT_EQ(RevokeDragDrop(windows.control), DRAGDROP_E_NOTREGISTERED);
  // The target is told its owner went, so a late drop reaches no one.
  uint32_t effect = 0;
  EXPECT_EQ(held->Drop(DropData({"/late"}), 0, {}, &effect), plat::com::S_OK);
  EXPECT_TRUE(owner.offered.empty());
}

}  // namespace
}  // namespace palum
