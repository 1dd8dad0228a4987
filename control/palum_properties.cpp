// PalumCtl's creation properties: read once from the page's property bag, in table order, each
// applied by its own rule. Leans on the shared settings and the notification functions.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "control/palum_ctl.h"
#include "control/script_text.h"
#include "engine/notify.h"
#include "engine/retry_policy.h"
#include "engine/shared_settings.h"
#include "engine/status_codes.h"
#include "platform/text/codepage.h"

namespace palum {

using namespace plat::com;

namespace {

// Leading blanks, an optional sign, then digits up to the first other character; no digits
// read as 0. Values beyond 32 bits stop at the nearest bound.
int32_t ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// A page's size clamped to what a window can have: the list's geometry adds to it.
int32_t WindowExtent(int32_t size) { return std::clamp(size, 0, plat::kMaxWindowExtent); }

std::optional<int32_t> ModeFromText(std::string_view text) {
  if (text == "UPLOAD") return UPLOAD;
  if (text == "UPLOADEX") return UPLOADEX;
  if (text == "DOWNLOAD") return DOWNLOAD;
  return std::nullopt;
}

std::optional<int32_t> ProtocolFromText(std::string_view text) {
  if (text == "HTTP") return HTTP;
  if (text == "FTP") return FTP;
  if (text == "SOCKET") return SOCKET;
  return std::nullopt;
}

}  // namespace

HRESULT PalumCtl::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = kClsidPalumCtl;
  return S_OK;
}

HRESULT PalumCtl::InitNew() { return S_OK; }

HRESULT PalumCtl::Load(IPropertyBag* bag, IErrorLog* errorLog) {
  if (!bag) return E_POINTER;
  loadLog_ = errorLog;
  // The creation properties, in the order they are read; Load answers what the last read did.
  static constexpr struct {
    const char16_t* name;
    void (PalumCtl::*apply)(const std::string&);
  } kProperties[] = {
      {u"nWidth", &PalumCtl::ApplyWidth},       {u"nHeight", &PalumCtl::ApplyHeight},
      {u"Mode", &PalumCtl::ApplyMode},          {u"Protocol", &PalumCtl::ApplyProtocol},
      {u"Retry", &PalumCtl::ApplyRetry},       {u"UTF8", &PalumCtl::ApplyUtf8},
  };
  // A page that says nothing of retries gets them: a file-transfer control for bad networks
  // should not give up at the first cut.
  g_settings.retryCount.store(kDefaultRetryCount);
  g_settings.retryWaitMs.store(kDefaultRetryWaitMs);
  HRESULT hr = S_OK;
  for (const auto& property : kProperties) {
    ScopedVariant value;
    hr = bag->Read(property.name, value.Put());
    if (SUCCEEDED(hr) && value->vt == VT_BSTR) (this->*property.apply)(Narrow(value->bstrVal));
  }
  loadLog_ = nullptr;
  return hr;
}

void PalumCtl::TellRefused(const char16_t* name, const std::string& value, const char* accepted) {
  if (!loadLog_) return;
  const std::string description = "\"" + value + "\" is not a value the control knows; it takes " +
                                  accepted + ", written in capitals";
  EXCEPINFO info;
  info.scode = E_INVALIDARG;
  info.bstrSource = BstrAlloc(u"Palum");
  info.bstrDescription = BstrAlloc(plat::text::ToUtf16(description));
  loadLog_->AddError(name, &info);
  ClearExcepInfo(&info);
}

HRESULT PalumCtl::Save(IPropertyBag*, bool, bool) { return E_NOTIMPL; }

void PalumCtl::ApplyWidth(const std::string& value) { width_ = WindowExtent(ParseDecimal(value)); }

void PalumCtl::ApplyHeight(const std::string& value) { height_ = WindowExtent(ParseDecimal(value)); }

void PalumCtl::ApplyMode(const std::string& value) {
  g_settings.utf8.store(false);
  g_settings.open.store(false);
  g_settings.recover.store(true);
  if (auto mode = ModeFromText(value)) {
    g_settings.mode.store(*mode);
  } else {
    NotifyError(kErrMode);
    TellRefused(u"Mode", value, "UPLOAD, UPLOADEX or DOWNLOAD");
  }
}

void PalumCtl::ApplyProtocol(const std::string& value) {
  if (auto protocol = ProtocolFromText(value)) {
    g_settings.protocol.store(*protocol);
  } else {
    NotifyError(kErrProtocol);
    TellRefused(u"Protocol", value, "HTTP, FTP or SOCKET");
  }
}

void PalumCtl::ApplyUtf8(const std::string& value) { g_settings.utf8.store(ParseDecimal(value) == 1); }

void PalumCtl::ApplyRetry(const std::string& value) {
  const size_t comma = value.find(',');
  const int32_t wait = comma == std::string::npos
                           ? static_cast<int32_t>(g_settings.retryWaitMs.load())
                           : ParseDecimal(value.substr(comma + 1));
  SetRetry(ParseDecimal(value.substr(0, comma)), wait);
}

}  // namespace palum
