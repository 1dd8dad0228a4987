// Named values a container hands an object when it loads (the parameter tags of a page), the
// interface through which an object loads from them, and a simple in-memory bag.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace plat::com {

class IPropertyBag : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{ED9F5D29-8CB3-45D1-8560-EEFF8B63C3B5}");

  // value->vt on entry is the wanted type (VT_EMPTY: the stored type); the value is coerced to
  // it. E_INVALIDARG when the bag has no such name, DISP_E_TYPEMISMATCH when it cannot be
  // coerced. *value must be empty or initialised: it is replaced.
  virtual HRESULT Read(const char16_t* name, VARIANT* value) = 0;
  virtual HRESULT Write(const char16_t* name, const VARIANT* value) = 0;
};
inline constexpr IID IID_IPropertyBag = IPropertyBag::kIid;

// Where an object loading from a bag tells the container which value it could not take, and why.
class IErrorLog : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{D1A92407-27AD-44A0-A0F6-895253D7F1D7}");

  // name: the property; info->bstrDescription says what was wrong and what is accepted.
  virtual HRESULT AddError(const char16_t* name, const EXCEPINFO* info) = 0;
};
inline constexpr IID IID_IErrorLog = IErrorLog::kIid;

class IPersist : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{3B7B1468-E889-465B-80FC-77E5EAF8BDAF}");

  virtual HRESULT GetClassID(CLSID* clsid) = 0;
};
inline constexpr IID IID_IPersist = IPersist::kIid;

class IPersistPropertyBag : public IPersist {
 public:
  using Parent = IPersist;
  static constexpr IID kIid = GuidLiteral("{7D267246-E33F-46FD-8E73-699C53734D6B}");

  virtual HRESULT InitNew() = 0;
  // errorLog (may be null) hears of every value the object could not take.
  virtual HRESULT Load(IPropertyBag* bag, IErrorLog* errorLog = nullptr) = 0;
  virtual HRESULT Save(IPropertyBag* bag, bool clearDirty, bool saveAll) = 0;
};
inline constexpr IID IID_IPersistPropertyBag = IPersistPropertyBag::kIid;

// Names compare without regard to ASCII case, as page parameter names do. Values are kept in
// insertion order; writing an existing name replaces its value.
class MemoryPropertyBag final : public ComObject<IPropertyBag> {
 public:
  MemoryPropertyBag() = default;
  ~MemoryPropertyBag() override;

  HRESULT Read(const char16_t* name, VARIANT* value) override;
  HRESULT Write(const char16_t* name, const VARIANT* value) override;

  // Convenience for hosts and tests: stores a text value.
  HRESULT Set(std::u16string_view name, std::u16string_view text);
  size_t Size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::u16string, VARIANT>> entries_;
};

}  // namespace plat::com
