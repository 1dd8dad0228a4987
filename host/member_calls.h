// Calling an object's members by name, as a script container does, without a script engine: a
// name is looked up once (GetIDsOfNames) and described by the object's type when it has one,
// which decides between a method and a property and which arguments are out arguments. An out
// argument the caller leaves out comes back as the call's value; one given as a holder gets its
// own out value back. A failed call says so in a text naming the member.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace palum::host {

struct Member {
  bool known = false;
  plat::com::DISPID id = plat::com::DISPID_UNKNOWN;
  const plat::com::MemberDesc* method = nullptr;
  const plat::com::MemberDesc* get = nullptr;
  const plat::com::MemberDesc* put = nullptr;
};

class ObjectMembers {
 public:
  explicit ObjectMembers(plat::com::IDispatch* dispatch);

  plat::com::IDispatch* Dispatch() const { return dispatch_.Get(); }
  bool Described() const { return desc_ != nullptr; }
  // The member of that name (UTF-8); known is false when the object has none.
  const Member& Lookup(const std::string& name);
  // Without a description a name may be anything: it is offered as a method.
  bool IsMethod(const Member& m) const { return !desc_ || m.method; }

 private:
  plat::com::ComPtr<plat::com::IDispatch> dispatch_;
  std::shared_ptr<const plat::com::TypeDesc> desc_;
  std::map<std::string, Member> members_;
};

// One argument as the caller gives it, first argument first.
struct CallArgument {
  plat::com::VARIANT value{};  // owned by the call, which clears it
  bool holder = false;         // a place that wants the out value of this position
};

// What a call gave back; its values are cleared with it.
struct CallResult {
  CallResult() = default;
  CallResult(const CallResult&) = delete;
  CallResult& operator=(const CallResult&) = delete;
  ~CallResult();

  bool ok = false;
  std::string error;                 // "Name: reason" when the call failed
  plat::com::VARIANT value{};        // the result, else the first out value no holder took
  std::vector<std::pair<size_t, plat::com::VARIANT>> held;  // out values of the holders, by position
};

// Invokes the member with flags (DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT).
void CallMember(ObjectMembers& object, const std::string& name, const Member& member, uint16_t flags,
                std::vector<CallArgument> given, CallResult* out);

// "Unspecified error (0x80004005)" and the like: what a script is told of a failed call.
std::string DescribeFailure(plat::com::HRESULT hr);

}  // namespace palum::host
