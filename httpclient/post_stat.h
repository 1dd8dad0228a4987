// CHttpPostStatT: the statistics of one POST context, read between steps for progress and
// throughput. Every accessor refuses inactive statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Dovik {

class CHttpClientT;

class CHttpPostStatT {
 public:
  CHttpPostStatT() = default;
  CHttpPostStatT(const CHttpPostStatT&) = default;
  CHttpPostStatT& operator=(const CHttpPostStatT&) = default;
  virtual ~CHttpPostStatT() = default;

  bool IsActive() const { return active_; }
  uint32_t ActualTotalByte() const;
  uint32_t ActualPostedByte() const;
  uint32_t TotalByte() const;
  uint32_t PostedByte() const;
  uint32_t TotalCount() const;
  uint32_t PostedCount() const;
  uint32_t FileCount() const;
  uint32_t PostedFileCount() const;
  const char* CurrParam() const;
  // The current file's path, or "NULL" for a parameter that is not a file or has no path.
  const char* CurrFile() const;
  uint32_t CurrParamTotalByte() const;
  uint32_t CurrParamPostedByte() const;
  uint32_t CurrParamRemainByte() const;
  // Whether the current parameter has a file path (see CurrFile).
  bool CurrParamIsFile() const;
  bool CurrParamIsComplete() const;
  bool IsActualComplete() const;

  void _TestStartNewEntry(const char* name, uint32_t size, bool isFile, const char* path) const;
  void StartNewEntry(const char* name, uint32_t size, bool isFile, const char* path);
  void _TestAddActualPostedBytes(uint32_t n) const;
  void _TestAddPostedBytes(uint32_t n) const;
  void AddPostedBytes(uint32_t n);
  void AddActualPostedBytes(uint32_t n);

 private:
  friend class CHttpClientT;
  void Start(uint32_t actualTotal, uint32_t total, uint32_t count, uint32_t fileCount);
  void Reset() { *this = CHttpPostStatT(); }
  void RequireActive(const char* accessor) const;

  bool active_ = false;
  uint32_t actualTotal_ = 0;
  uint32_t actualPosted_ = 0;
  uint32_t total_ = 0;
  uint32_t posted_ = 0;
  uint32_t totalCount_ = 0;
  uint32_t postedCount_ = 0;
  uint32_t fileCount_ = 0;
  uint32_t postedFileCount_ = 0;
  std::optional<std::string> currParam_;
  std::optional<std::string> currFile_;
  uint32_t currTotal_ = 0;
  uint32_t currPosted_ = 0;
};

}  // namespace Dovik
