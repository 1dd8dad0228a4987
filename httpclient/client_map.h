// CHttpClientMapT: the ordered name/value multimap of request headers, form parameters and the
// response header cache. Names compare as bytes with ASCII capitals folded; equal names keep the
// order in which they were added.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Dovik {

// Flags of a form parameter.
constexpr uint32_t PARAM_FILE = 1;            // the value is a local file path (multipart only)
constexpr uint32_t PARAM_NOENCODE_NAME = 2;   // URL-encoded body: the name goes out as given
constexpr uint32_t PARAM_NOENCODE_VALUE = 4;  // URL-encoded body: the value goes out as given

class CHttpClientMapT {
 public:
  struct Entry {
    std::string name;
    std::optional<std::string> value;  // absent reads as the empty text
    uint32_t flags = 0;
  };

  CHttpClientMapT() = default;
  CHttpClientMapT(const CHttpClientMapT&) = default;
  CHttpClientMapT& operator=(const CHttpClientMapT&) = default;
  virtual ~CHttpClientMapT() = default;

  void Add(const char* szName, const char* szValue, uint32_t flags = 0);
  // Takes ownership of the texts (value may be null).
  void AddPointerDirectly(std::unique_ptr<char[]> szName, std::unique_ptr<char[]> szValue,
                          uint32_t flags = 0);
  // The index-th value of that name ("" for an absent value), or null when there are fewer.
  const char* Get(const char* szName, uint32_t index = 0, uint32_t* flags = nullptr) const;
  uint32_t Count() const;
  uint32_t Count(const char* szName) const;
  void RemoveAll();
  void RemoveAll(const char* szName);

  const Entry& At(uint32_t position) const { return entries_.at(position); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // Unsigned bytes after folding A-Z to lower case; "_" sorts before every letter.
  static int Compare(const std::string& a, const std::string& b);

 private:
  void Insert(Entry entry);
  std::vector<Entry> entries_;
};

}  // namespace Dovik
