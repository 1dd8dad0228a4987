// The two reports share one procedure: code field, then msg, written in the form's name order
// (so errid=...&msg=... and msg=...&numid=...), reply dropped unread.
#include "engine/site_reports.h"

#include <string>

#include "engine/site_service.h"
#include "platform/inet/internet.h"
#include "support/string_utils.h"

namespace palum {

namespace {

constexpr uint32_t kReportStep = 1024;
constexpr size_t kReportTextBuffer = 1024;  // the text is cut to 1023 characters

void SendReport(std::string_view path, const char* codeField, int32_t code,
                std::string_view text) {
  Dovik::CHttpClientT client;
  try {
    char cut[kReportTextBuffer];
    const std::string message(cut, CopyCut(text, cut, sizeof cut));
    client.AddParam(codeField, std::to_string(code).c_str());
    client.AddParam("msg", message.c_str());
    plat::inet::UniqueHandle session;
    // The reply is not looked at.
    PostToSite(client, session, path, kReportStep, nullptr).reset();
  } catch (...) {
    // A report that fails is dropped without a word; the event follows all the same.
  }
  client.CancelPostContext();
}

}  // namespace

void SendStatusReport(int32_t code, std::string_view text) {
  SendReport(kStatusReportPath, "numid", code, text);
}

void SendErrorReport(int32_t code, std::string_view text) {
  SendReport(kErrorReportPath, "errid", code, text);
}

}  // namespace palum
