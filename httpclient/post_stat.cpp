// Bookkeeping of a POST context's statistics, with overflow-checked counters.
#include "httpclient/post_stat.h"

#include "httpclient/http_tool.h"

namespace Dovik {

// The accessor's name goes into the message; for example, RequireActive("TotalByte") throws
// "CHttpPostStatT::TotalByte: The post context is not active."
void CHttpPostStatT::RequireActive(const char* accessor) const {
  if (!active_)
    CHttpToolA::ThrowException(
        (std::string("CHttpPostStatT::") + accessor + ": The post context is not active.")
            .c_str());
}

uint64_t CHttpPostStatT::ActualTotalByte() const {
  RequireActive("ActualTotalByte");
  return actualTotal_;
}
uint64_t CHttpPostStatT::ActualPostedByte() const {
  RequireActive("ActualPostedByte");
  return actualPosted_;
}
uint64_t CHttpPostStatT::TotalByte() const {
  RequireActive("TotalByte");
  return total_;
}
uint64_t CHttpPostStatT::PostedByte() const {
  RequireActive("PostedByte");
  return posted_;
}
uint32_t CHttpPostStatT::TotalCount() const {
  RequireActive("TotalCount");
  return totalCount_;
}
uint32_t CHttpPostStatT::PostedCount() const {
  RequireActive("PostedCount");
  return postedCount_;
}
uint32_t CHttpPostStatT::FileCount() const {
  RequireActive("FileCount");
  return fileCount_;
}
uint32_t CHttpPostStatT::PostedFileCount() const {
  RequireActive("PostedFileCount");
  return postedFileCount_;
}
const char* CHttpPostStatT::CurrParam() const {
  RequireActive("CurrParam");
  // "NULL" appears only before the context's first StartNewEntry, since StartNewEntry stores ""
  // for a null name.
  return currParam_ ? currParam_->c_str() : "NULL";
}
const char* CHttpPostStatT::CurrFile() const {
  RequireActive("CurrFile");
  return currFile_ ? currFile_->c_str() : "NULL";
}
uint64_t CHttpPostStatT::CurrParamTotalByte() const {
  RequireActive("CurrParamTotalByte");
  return currTotal_;
}
uint64_t CHttpPostStatT::CurrParamPostedByte() const {
  RequireActive("CurrParamPostedByte");
  return currPosted_;
}
uint64_t CHttpPostStatT::CurrParamRemainByte() const {
  RequireActive("CurrParamRemainByte");
  return currTotal_ - currPosted_;
}
bool CHttpPostStatT::CurrParamIsFile() const {
  RequireActive("CurrParamIsFile");
  return currFile_.has_value();
}
bool CHttpPostStatT::CurrParamIsComplete() const {
  RequireActive("CurrParamIsComplete");
  return currPosted_ == currTotal_;
}
bool CHttpPostStatT::IsActualComplete() const {
  RequireActive("ActualTotalByte");
  return actualPosted_ == actualTotal_;
}

// The _Test methods are const: they run the same additions through CheckedAdd without storing the
// results, so an update can be checked before it is made.
void CHttpPostStatT::_TestStartNewEntry(const char*, uint64_t, bool isFile, const char*) const {
  RequireActive("_TestStartNewEntry");
  CheckedAdd(postedCount_, 1);
  if (isFile) CheckedAdd(postedFileCount_, 1);
}

void CHttpPostStatT::StartNewEntry(const char* name, uint64_t size, bool isFile,
                                   const char* path) {
  // The check runs first, so the unchecked increments below happen only after it has returned.
  _TestStartNewEntry(name, size, isFile, path);
  if (isFile) ++postedFileCount_;
  // A file parameter added without a path has no current file: its part goes out empty.
  if (isFile && path) currFile_ = std::string(path);
  else currFile_.reset();
  ++postedCount_;
  currParam_ = std::string(name ? name : "");
  // Each entry starts its own byte count: currPosted_ goes back to 0 while posted_ and
  // actualPosted_ keep running.
  currTotal_ = size;
  currPosted_ = 0;
}

void CHttpPostStatT::_TestAddActualPostedBytes(uint32_t n) const {
  RequireActive("_TestAddActualPostedBytes");
  CheckedAdd(actualPosted_, uint64_t{n});
}

void CHttpPostStatT::_TestAddPostedBytes(uint32_t n) const {
  // Posted bytes also count as actual bytes, so this test covers all three counters that
  // AddPostedBytes raises.
  _TestAddActualPostedBytes(n);
  CheckedAdd(posted_, uint64_t{n});
  CheckedAdd(currPosted_, uint64_t{n});
}

void CHttpPostStatT::AddPostedBytes(uint32_t n) {
  posted_ += n;
  currPosted_ += n;
  actualPosted_ += n;
}

// These bytes count only towards the actual totals and belong to no parameter, so PostedByte and
// CurrParamPostedByte do not move.
void CHttpPostStatT::AddActualPostedBytes(uint32_t n) { actualPosted_ += n; }

void CHttpPostStatT::Start(uint64_t actualTotal, uint64_t total, uint32_t count,
                           uint32_t fileCount) {
  // Reset clears everything from an earlier context, including active_, which is why active_ is
  // set only afterwards; only CHttpClientT, a friend, can call Start.
  Reset();
  active_ = true;
  actualTotal_ = actualTotal;
  total_ = total;
  totalCount_ = count;
  fileCount_ = fileCount;
}

}  // namespace Dovik
