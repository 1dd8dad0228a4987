// The ordered multimap behind headers and parameters: a sorted vector, new entries going after
// those of an equal name.
#include "httpclient/client_map.h"

#include <algorithm>
#include <exception>

#include "httpclient/http_tool.h"

namespace Dovik {

namespace {
// Only ASCII capitals fold, so 'Q' (81) becomes 'q' (113) while bytes from 128 up stay as they
// are; names therefore match case-insensitively only within ASCII.
unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
}  // namespace

// Compares the folded bytes over the shorter length and lets the shorter text sort first on a
// common prefix: "Content" against "content-type" matches for 7 bytes and then returns -1. Because
// capitals fold to lower case, "_" (95) sorts before "a" (97).
int CHttpClientMapT::Compare(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
    const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Keeps the vector sorted by Compare; a failure such as a failed reallocation comes out as the
// library's exception with kHttpErrorStdException, while the library's own exceptions pass through
// unchanged.
void CHttpClientMapT::Insert(Entry entry) {
  try {
    // upper_bound, not lower_bound, puts a new entry after every entry of an equal name, which
    // keeps equal names in the order they were added.
    const auto at = std::upper_bound(
        entries_.begin(), entries_.end(), entry,
        [](const Entry& x, const Entry& y) { return Compare(x.name, y.name) < 0; });
    entries_.insert(at, std::move(entry));
  } catch (const httpclientexceptionA&) {
    throw;
  } catch (const std::exception& e) {
    CHttpToolA::ThrowException(e.what(), kHttpErrorStdException);
  } catch (...) {
    CHttpToolA::ThrowException(kHttpErrorUnexpected);
  }
}

// The texts are copied into the entry. A null value leaves the value absent, which Get then reads
// as "".
void CHttpClientMapT::Add(const char* szName, const char* szValue, uint32_t flags) {
  if (!szName) CHttpToolA::ThrowException("CHttpClientMapT::Add: szName can not be NULL.");
  Entry entry;
  try {
    entry.name = szName;
    if (szValue) entry.value = std::string(szValue);
  } catch (const std::exception& e) {
    CHttpToolA::ThrowException(e.what(), kHttpErrorStdException);
  }
  entry.flags = flags;
  Insert(std::move(entry));
}

// The texts are copied into the entry, and both buffers are freed when the unique_ptrs go out of
// scope on return.
void CHttpClientMapT::AddPointerDirectly(std::unique_ptr<char[]> szName,
                                         std::unique_ptr<char[]> szValue, uint32_t flags) {
  if (!szName)
    CHttpToolA::ThrowException("CHttpClientMapT::AddPointerDirectly: szName can not be NULL.");
  Entry entry;
  try {
    entry.name = szName.get();
    if (szValue) entry.value = std::string(szValue.get());
  } catch (const std::exception& e) {
    CHttpToolA::ThrowException(e.what(), kHttpErrorStdException);
  }
  entry.flags = flags;
  Insert(std::move(entry));
}

// Walks the entries in sorted order and counts down index over the matching names. With "A"="1"
// added before "a"="2", Get("a", 1) returns "2". The returned pointer points into the stored
// string, so it stays valid only until the map is next changed.
const char* CHttpClientMapT::Get(const char* szName, uint32_t index, uint32_t* flags) const {
  if (!szName) CHttpToolA::ThrowException("CHttpClientMapT::Get: szName can not be NULL.");
  const std::string name(szName);
  for (const Entry& e : entries_) {
    if (Compare(e.name, name) != 0) continue;
    if (index-- > 0) continue;
    if (flags) *flags = e.flags;
    return e.value ? e.value->c_str() : "";
  }
  return nullptr;
}

uint32_t CHttpClientMapT::Count() const { return static_cast<uint32_t>(entries_.size()); }

// Unlike Get and RemoveAll, a null name here gives 0 instead of throwing.
uint32_t CHttpClientMapT::Count(const char* szName) const {
  if (!szName) return 0;
  const std::string name(szName);
  return static_cast<uint32_t>(std::count_if(
      entries_.begin(), entries_.end(), [&](const Entry& e) { return Compare(e.name, name) == 0; }));
}

void CHttpClientMapT::RemoveAll() { entries_.clear(); }

// erase_if keeps the remaining entries in their order, so the vector stays sorted.
void CHttpClientMapT::RemoveAll(const char* szName) {
  if (!szName) CHttpToolA::ThrowException("CHttpClientMapT::RemoveAll: szName can not be NULL.");
  const std::string name(szName);
  std::erase_if(entries_, [&](const Entry& e) { return Compare(e.name, name) == 0; });
}

}  // namespace Dovik
