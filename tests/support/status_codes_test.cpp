// The table of codes: every code the system names has a row, and each event a page receives finds
// the row that explains it, by its code and the shape of its text.
#include "support/status_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace palum {
namespace {

using plat::text::KoreanText;
using plat::text::KoreanUtf8;

TEST(StatusCodes, EveryNamedCodeHasARowWithAMeaning) {
  // Every code constant the system names; each must have a row in kStatusCodes.
  const int32_t named[] = {
      kLogDownloadAlreadyComplete, kLogDownloadBegins, kLogDownloadEnded, kLogUploadAlreadyOnServer,
      kLogUploadBegins, kLogUploadComplete, kLogUploadIncomplete, kErrProtocol, kErrMode,
      kErrNoFiles, kErrRemoteEmpty, kErrHttpStatus, kErrNotUploadMode, kErrNotDownloadMode,
      kErrFtpStoreRefused, kErrFileOpen, kErrFileRead, kErrDiskSpace, kErrNoSetParam,
      kErrFtpConnect, kLogResumeMismatch, kLogResumeUnverified};
  for (int32_t code : named) {
    bool found = false;
    // A linear search that only proves presence, so a code listed twice in the table would still
    // pass.
    for (const StatusCodeEntry& entry : kStatusCodes) found |= entry.code == code;
    EXPECT_TRUE(found) << code;
  }
  for (const StatusCodeEntry& entry : kStatusCodes) {
    // Both the meaning and the text shape must be non-null and non-empty.
    EXPECT_TRUE(entry.meaning && *entry.meaning) << entry.code;
    EXPECT_TRUE(entry.textIs && *entry.textIs) << entry.code;
    // Status news travels as LOGOUT, errors as ERROUT; code 0 with either.
    if (entry.code >= 90000) {
      EXPECT_EQ(entry.event, StatusEvent::Errout) << entry.code;
    } else if (entry.code >= 70000) {
      EXPECT_EQ(entry.event, StatusEvent::Logout) << entry.code;
    }
  }
}

TEST(StatusCodes, TextsMatchTheirFormats) {
  struct Case {
    const char* format;
    const char* text;
    bool matches;
  };
  // The cases fix the matcher's rules: an empty format matches only empty text; %s takes any text,
  // even none; %d needs at least one digit after an optional minus, with nothing trailing; %u
  // refuses a sign; %% is a literal percent; literal text must match exactly, down to a trailing
  // period.
  const Case cases[] = {
      {"", "", true},
      {"", "x", false},
      {"%s", "", true},
      {"%s", "any text", true},
      {"%d", "-12", true},
      {"%d", "", false},
      {"%d", "12a", false},
      {"%u", "-12", false},
      {"%u", "12029", true},
      {"::%s failed.", "::HttpSendRequestEx failed.", true},
      {"::%s failed.", "::HttpSendRequestEx failed", false},
      {"%d %s", "530 Login incorrect.", true},
      {"%d %s", "Not Found", false},
      {"SendReq Failed(%d)", "SendReq Failed(12029)", true},
      {"100%% %d", "100% 5", true},
      {"a%sb%sc", "aXbYbZc", true},
  };
  // "aXbYbZc" against "a%sb%sc" matches only if the first %s can swallow a later "b", so the
  // matcher must try more than the first place the literal appears.
  for (const Case& c : cases) EXPECT_EQ(MatchesFormat(c.format, c.text), c.matches) << c.format << " / " << c.text;
}

// Builds the text a page would receive by filling a Korean message format with one number.
std::string Formatted(KoreanText id, int value) {
  char text[256];
  std::snprintf(text, sizeof text, KoreanUtf8(id), value);
  return text;
}

TEST(StatusCodes, AnEventFindsTheRowThatExplainsIt) {
  struct Case {
    int32_t code;
    StatusEvent event;
    std::string text;
    const char* expectedFormat;  // of the row found; null when none
  };
  // Texts built from the real formats, so their rows must be found by the shape of the filled-in
  // message.
  const std::string limit = Formatted(KoreanText::TooManyFiles, 20);
  const std::string cannotOpen = Formatted(KoreanText::FileOpenFailed, 2);
  const Case cases[] = {
      {kErrNotUploadMode, StatusEvent::Errout, "", ""},
      {kErrProtocol, StatusEvent::Errout, "", ""},
      {kErrProtocol, StatusEvent::Errout, "0", "%d"},
      {kErrFileOpen, StatusEvent::Errout, cannotOpen, KoreanUtf8(KoreanText::FileOpenFailed)},
      {kErrFileOpen, StatusEvent::Errout, "22", "%d"},
      {kCodeText, StatusEvent::Errout, limit, KoreanUtf8(KoreanText::TooManyFiles)},
      {kCodeText, StatusEvent::Errout, "::HttpSendRequestEx failed.", "::%s failed."},
      {kCodeText, StatusEvent::Errout, "12029", "%u"},
      {kCodeText, StatusEvent::Errout, "550 No such file.", "%d %s"},
      {kCodeText, StatusEvent::Errout, "upload refused", "%s"},
      {kCodeText, StatusEvent::Logout, "SendReq Failed(12029)", "SendReq Failed(%d)"},
      {kLogUploadComplete, StatusEvent::Logout, "a.txt", "%s"},
      {kLogUploadComplete, StatusEvent::Errout, "a.txt", nullptr},
      {kErrNoSetParam, StatusEvent::Errout, "unexpected", nullptr},
      {12345, StatusEvent::Errout, "", nullptr},
  };
  // Within one code the text picks the row: kErrFileOpen with the filled message finds that
  // message's row, with "22" the %d row, and empty text the row with an empty format. A code whose
  // row belongs to the other event, text no row fits, or an unknown code gives null.
  for (const Case& c : cases) {
    const StatusCodeEntry* entry = FindStatusCode(c.code, c.event, c.text);
    if (!c.expectedFormat) {
      EXPECT_EQ(entry, nullptr) << c.code << " " << c.text;
      continue;
    }
    ASSERT_NE(entry, nullptr) << c.code << " " << c.text;
    // StatusFormat yields the row's format, compared as a string.
    EXPECT_STREQ(StatusFormat(*entry), c.expectedFormat) << c.code << " " << c.text;
  }
}

}  // namespace
}  // namespace palum
