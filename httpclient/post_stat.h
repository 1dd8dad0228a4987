// CHttpPostStatT: the statistics of one POST context, read between steps for progress and
// throughput. Byte counts are 64-bit, counts of parameters 32-bit. Every accessor refuses
// inactive statistics.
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
  uint64_t ActualTotalByte() const;
  uint64_t ActualPostedByte() const;
  uint64_t TotalByte() const;
  uint64_t PostedByte() const;
  uint32_t TotalCount() const;
  uint32_t PostedCount() const;
  uint32_t FileCount() const;
  uint32_t PostedFileCount() const;
  const char* CurrParam() const;
  // The current file's path, or "NULL" for a parameter that is not a file or has no path.
  const char* CurrFile() const;
  uint64_t CurrParamTotalByte() const;
  uint64_t CurrParamPostedByte() const;
  uint64_t CurrParamRemainByte() const;
  // Whether the current parameter has a file path (see CurrFile).
  bool CurrParamIsFile() const;
  bool CurrParamIsComplete() const;
  bool IsActualComplete() const;

  void _TestStartNewEntry(const char* name, uint64_t size, bool isFile, const char* path) const;
  void StartNewEntry(const char* name, uint64_t size, bool isFile, const char* path);
  void _TestAddActualPostedBytes(uint32_t n) const;
  void _TestAddPostedBytes(uint32_t n) const;
  void AddPostedBytes(uint32_t n);
  void AddActualPostedBytes(uint32_t n);

 private:
  friend class CHttpClientT;
  void Start(uint64_t actualTotal, uint64_t total, uint32_t count, uint32_t fileCount);
  void Reset() { *this = CHttpPostStatT(); }
  void RequireActive(const char* accessor) const;

  bool active_ = false;
  uint64_t actualTotal_ = 0;
  uint64_t actualPosted_ = 0;
  uint64_t total_ = 0;
  uint64_t posted_ = 0;
  uint32_t totalCount_ = 0;
  uint32_t postedCount_ = 0;
  uint32_t fileCount_ = 0;
  uint32_t postedFileCount_ = 0;
  std::optional<std::string> currParam_;
  std::optional<std::string> currFile_;
  uint64_t currTotal_ = 0;
  uint64_t currPosted_ = 0;
};

}  // namespace Dovik
