// Lookups in type descriptions and the object that hands one out through the object model.
#include "platform/com/type_info.h"

namespace plat::com {

namespace {

// Only A–Z fold: 'A' (65) plus 32 gives 'a' (97). Every other code unit, non-ASCII included, is
// compared as it is.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Holds a shared reference to the description, so the description lives at least as long as every
// ITypeInfo handed out for it.
class TypeInfoObject final : public ComObject<ITypeInfo> {
 public:
  explicit TypeInfoObject(std::shared_ptr<const TypeDesc> desc) : desc_(std::move(desc)) {}
  std::shared_ptr<const TypeDesc> Describe() override { return desc_; }

 private:
  std::shared_ptr<const TypeDesc> desc_;
};

}  // namespace

bool NameEquals(std::string_view ours, std::u16string_view theirs) {
  // Byte length is compared with UTF-16 unit count, which agree for ASCII names. For example,
  // "SetFile" and u"setFILE" both have 7 and match. Each byte is read as unsigned, so a byte above
  // 127 equals only the code unit of the same value.
  if (ours.size() != theirs.size()) return false;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(ours[i])) != FoldAscii(theirs[i])) return false;
  }
  return true;
}

const MemberDesc* TypeDesc::FindByName(std::u16string_view wanted) const {
  for (const MemberDesc& m : members) {
    if (NameEquals(m.name, wanted)) return &m;
  }
  return nullptr;
}

const MemberDesc* TypeDesc::FindByName(std::string_view wanted) const {
  // Widens each byte to one UTF-16 unit, then applies the same match.
  return FindByName(std::u16string(wanted.begin(), wanted.end()));
}

// Both id and kind must match, because a property get and its put share one DISPID.
const MemberDesc* TypeDesc::Find(DISPID id, MemberKind kind) const {
  for (const MemberDesc& m : members) {
    if (m.id == id && m.kind == kind) return &m;
  }
  return nullptr;
}

// Skips source and null entries. The first entry marked default wins; otherwise the first
// remaining entry is returned. DefaultSource below mirrors this for source interfaces.
const TypeDesc* TypeDesc::DefaultInterface() const {
  const TypeDesc* first = nullptr;
  for (const ImplementedType& t : implemented) {
    if (t.isSource || !t.type) continue;
    if (t.isDefault) return t.type.get();
    if (!first) first = t.type.get();
  }
  return first;
}

const TypeDesc* TypeDesc::DefaultSource() const {
  const TypeDesc* first = nullptr;
  for (const ImplementedType& t : implemented) {
    if (!t.isSource || !t.type) continue;
    if (t.isDefault) return t.type.get();
    if (!first) first = t.type.get();
  }
  return first;
}

ComPtr<ITypeInfo> MakeTypeInfo(std::shared_ptr<const TypeDesc> desc) {
  return MakeObject<TypeInfoObject>(std::move(desc));
}

}  // namespace plat::com
