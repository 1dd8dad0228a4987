// The root interface of every object (identity by QueryInterface, shared ownership by reference
// counts), a smart pointer over it, a base that implements both from a list of interfaces, and
// the class factory through which a module hands out new objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace plat::com {

// Every interface derives from IUnknown (directly or through one parent named `Parent`) and
// carries its identifier as `kIid`.
class IUnknown {
 public:
  static constexpr IID kIid = GuidLiteral("{00000000-0000-0000-C000-000000000046}");

  // On success *out holds an added reference; on failure *out is null.
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};
inline constexpr IID IID_IUnknown = IUnknown::kIid;

// Owns one reference to an interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference of its own.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Adopts a reference the caller already owns (an out argument filled by QueryInterface).
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Releases what is held and gives the slot to a call that fills an out argument.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Asks the object for another of its interfaces; empty when it does not answer it.
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(U::kIid, out.PutVoid());
    return out;
  }

  // Hands out an added reference through a raw out argument.
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

namespace detail {
// Walks I, I::Parent, ... and answers the first whose identifier matches.
template <class I>
void* MatchChain(I* self, const IID& iid) {
  if (iid == I::kIid) return self;
  if constexpr (requires { typename I::Parent; }) {
    return MatchChain<typename I::Parent>(self, iid);
  } else {
    return nullptr;
  }
}
}  // namespace detail

// Reference counting and QueryInterface for an object implementing `Interfaces...`. Interfaces
// are looked up in the order given (each with its parents); IUnknown always yields the first
// interface's IUnknown, so identity comparisons hold. A class may answer more identifiers (an
// embedded helper's interface, say) by overriding FindExtraInterface. Objects start with no
// reference: create them with MakeObject or CreateInstanceOf.
//
// An object may be aggregated: inside an outer object it hands every QueryInterface, AddRef and
// Release to the outer one, and the outer object holds it through Inner(), the object's own
// IUnknown, which alone decides its lifetime.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (outer_) return outer_->QueryInterface(iid, out);
    return QueryOwn(iid, out);
  }
  uint32_t AddRef() override { return outer_ ? outer_->AddRef() : AddRefOwn(); }
  uint32_t Release() override { return outer_ ? outer_->Release() : ReleaseOwn(); }

  // The object's identity: the outer object's when aggregated.
  IUnknown* Identity() {
    return outer_ ? outer_ : static_cast<IUnknown*>(static_cast<First*>(this));
  }
  // The non-delegating IUnknown; for an object that is not aggregated it is Identity().
  IUnknown* Inner() { return outer_ ? static_cast<IUnknown*>(&inner_) : Identity(); }
  // Makes the object part of `outer`. Only before any reference to it exists.
  void SetOuter(IUnknown* outer) { outer_ = outer; }

 protected:
  ComObject() : inner_(this) {}
  ~ComObject() override = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Extra identifiers; the returned pointer receives the AddRef of this object. (An aggregating
  // object queries its inner object here and drops that query's reference again: both count on
  // this object.)
  virtual void* FindExtraInterface(const IID&) { return nullptr; }

 private:
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(ComObject* object) : object_(object) {}
    ~InnerUnknown() override = default;
    HRESULT QueryInterface(const IID& iid, void** out) override {
      if (!out) return E_POINTER;
      if (iid == IUnknown::kIid) {
        object_->AddRefOwn();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
      }
      return object_->QueryOwn(iid, out);
    }
    uint32_t AddRef() override { return object_->AddRefOwn(); }
    uint32_t Release() override { return object_->ReleaseOwn(); }

   private:
    ComObject* object_;
  };

  HRESULT QueryOwn(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    void* found = nullptr;
    if (iid == IUnknown::kIid) {
      found = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      found = detail::MatchChain<First>(static_cast<First*>(this), iid);
      ((found = found ? found : detail::MatchChain<Rest>(static_cast<Rest*>(this), iid)), ...);
      if (!found) found = FindExtraInterface(iid);
    }
    if (!found) return E_NOINTERFACE;
    // The interface handed out belongs to the identity, so its reference is counted there.
    AddRef();
    *out = found;
    return S_OK;
  }
  uint32_t AddRefOwn() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t ReleaseOwn() {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  std::atomic<uint32_t> refs_{0};
  IUnknown* outer_ = nullptr;  // not referenced: the outer object owns this one
  InnerUnknown inner_;
};

// Creates objects of one class for a host.
class IClassFactory : public IUnknown {
 public:
  using Parent = IUnknown;
  static constexpr IID kIid = GuidLiteral("{C6081334-B70D-4F32-9D4F-ACC92563E060}");

  // outer: the aggregating object, or null.
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};
inline constexpr IID IID_IClassFactory = IClassFactory::kIid;

// Creates an object with one reference held by the result; empty when memory runs out.
template <class T, class... A>
ComPtr<T> MakeObject(A&&... args) {
  T* raw = new (std::nothrow) T(std::forward<A>(args)...);
  return ComPtr<T>(raw);
}

// The work of IClassFactory::CreateInstance for class T: an outer object may only ask for
// IUnknown (it receives the inner one, CLASS_E_NOAGGREGATION otherwise); without one the new
// object is asked for `iid`, and is gone again when it does not answer it.
template <class T, class... A>
HRESULT CreateInstanceOf(IUnknown* outer, const IID& iid, void** out, A&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer && iid != IUnknown::kIid) return CLASS_E_NOAGGREGATION;
  T* raw = new (std::nothrow) T(std::forward<A>(args)...);
  if (!raw) return E_OUTOFMEMORY;
  if (outer) raw->SetOuter(outer);
  IUnknown* inner = raw->Inner();
  inner->AddRef();
  HRESULT hr = inner->QueryInterface(iid, out);
  inner->Release();
  return hr;
}

}  // namespace plat::com
