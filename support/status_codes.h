// Every status and error code that the system reports to a page, in one table: the code, the
// event that carries it, the text the page receives with it, what it means and what to do. 700xx
// codes are status news (MSG_LOG, raised as LOGOUT); 900xx codes are errors (MSG_ERROR, raised
// as ERROUT); code 0 carries a free text and travels with either. The engine names the codes by
// the constants below; a page host reads the table to explain each event it delivers. Data only:
// codes and texts are what pages and sites rely on, so they never change here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/text/korean_texts.h"

namespace palum {

// Free text: the message itself is the news (library errors, server replies, list limits).
constexpr int32_t kCodeText = 0;

// Status news.
constexpr int32_t kLogDownloadAlreadyComplete = 70001;  // HTTP: local file complete, skipped
constexpr int32_t kLogDownloadBegins = 70002;           // a download begins or resumes
constexpr int32_t kLogDownloadEnded = 70003;            // a download ended; status report sent
// The partial copy (either side's) differs from the file in the bytes both hold: the file starts
// again from byte 0. Text: the file's name.
constexpr int32_t kLogResumeMismatch = 70004;
// A file's transfer failed for a cause that may pass and is tried again after a wait. Text:
// "TRY/TRIES CAUSE NAME".
constexpr int32_t kLogRetry = 70005;
constexpr int32_t kLogUploadAlreadyOnServer = 70030;    // server holds the whole file, skipped
constexpr int32_t kLogUploadBegins = 70031;             // an upload begins or resumes
constexpr int32_t kLogUploadComplete = 70032;           // an upload complete; status report sent
constexpr int32_t kLogUploadIncomplete = 70033;         // an upload ended before all bytes were sent
// The server's partial copy could not be checked (it lets no one read it, or names no digest of
// its tail): it is continued, or taken as whole, on trust. Text: the file's name.
constexpr int32_t kLogResumeUnverified = 70034;

// Errors.
constexpr int32_t kErrProtocol = 90001;       // unknown "Protocol" text, or no driver for it
constexpr int32_t kErrMode = 90002;           // unknown "Mode" text
constexpr int32_t kErrNoFiles = 90003;        // the job has no files
constexpr int32_t kErrRemoteEmpty = 90004;    // a file to download has size 0 on the server
constexpr int32_t kErrHttpStatus = 90005;     // HTTP download answered with a status other than 200
constexpr int32_t kErrNotUploadMode = 90007;  // list member outside the upload modes
constexpr int32_t kErrNotDownloadMode = 90008;  // save-folder member outside download mode
constexpr int32_t kErrFtpStoreRefused = 90012;  // FTP server refused to start storing the file
constexpr int32_t kErrFileOpen = 90027;       // opening or creating a local file failed
constexpr int32_t kErrFileRead = 90028;       // reading a local file failed (FTP upload)
constexpr int32_t kErrDiskSpace = 90029;      // free space below the job's total plus 50 MiB
constexpr int32_t kErrNoSetParam = 90030;     // HTTP UPLOAD whose first form field is not "_setparam_"
constexpr int32_t kErrFtpConnect = 90031;     // connecting to the FTP server failed

enum class StatusEvent { Logout, Errout };

// One kind of news. Its text is matched printf-style: "%s" stands for any text, "%d" and "%u" for
// a number; a row with a Korean text names it instead of a format, since those are kept once.
struct StatusCodeEntry {
  int32_t code;
  StatusEvent event;
  const char* format;                 // the text the page receives; "" for an empty text
  plat::text::KoreanText korean;      // in place of format when not Count
  const char* textIs;                 // what that text holds, in words
  const char* meaning;
  const char* advice;                 // "" when there is nothing to do
};

namespace status_detail {
constexpr plat::text::KoreanText kNoKorean = plat::text::KoreanText::Count;
}  // namespace status_detail

// Rows of one code and event are tried in order; the last row of code 0 for each event takes any
// text.
inline constexpr StatusCodeEntry kStatusCodes[] = {
    // ---- LOGOUT: status news.
    {kCodeText, StatusEvent::Logout, "Error on HttpSendRequestEx %d\n", status_detail::kNoKorean,
     "the internet service's error number and a line feed",
     "A resumable upload (UPLOADEX over HTTP) could not send its request: the server was not "
     "reached or refused the connection.",
     "Check the address given to SetUploadUrl and that the server runs; with PALUM_DEBUG=1 the "
     "control names the address and the system's reason."},
    {kCodeText, StatusEvent::Logout, "InternetWriteFile error", status_detail::kNoKorean, "fixed",
     "A resumable upload could not send the file's bytes: the server closed the connection.",
     "The server may limit the size of an upload; the next Run continues the file."},
    {kCodeText, StatusEvent::Logout, "SendReq Failed(%d)", status_detail::kNoKorean,
     "the internet service's error number",
     "A resumable upload could not send its request (12029: cannot connect; 12002: timed out).",
     "Check the address given to SetUploadUrl and that the server runs."},
    {kCodeText, StatusEvent::Logout, nullptr, plat::text::KoreanText::ParametersMissing, "fixed",
     "An HTTP upload of the whole list (Mode UPLOAD) has no form parameters.",
     "Call SetParam(\"_setparam_\", FIELD) before Run: FIELD names the form field of the files."},
    {kCodeText, StatusEvent::Logout, "%s", status_detail::kNoKorean, "a free text",
     "Status news in words.", ""},
    {kLogDownloadAlreadyComplete, StatusEvent::Logout, "", status_detail::kNoKorean, "empty",
     "HTTP download: the file in the save folder is already complete; it is skipped.", ""},
    {kLogDownloadBegins, StatusEvent::Logout, "", status_detail::kNoKorean, "empty",
     "A download of a file begins, or resumes a partial copy.", ""},
    {kLogDownloadEnded, StatusEvent::Logout, "%s", status_detail::kNoKorean,
     "the file name (HTTP) or empty (FTP)",
     "A download of a file ended (over HTTP only when complete); the site receives a status "
     "report.", ""},
    {kLogResumeMismatch, StatusEvent::Logout, "%s", status_detail::kNoKorean, "the file name",
     "The partial copy (in the save folder, or on the server) is not a part of this file: its "
     "last bytes differ from the file's, or it is longer. The file is transferred again from its "
     "first byte, and the copy replaced.", ""},
    {kLogRetry, StatusEvent::Logout, "%d/%d %s", status_detail::kNoKorean,
     "the try (1 for the first retry), the most tries, the cause and the file name, each after "
     "one space: \"2/5 connection report.pdf\"",
     "A file's transfer failed (its error, or 70033, comes just before) for a cause that may "
     "pass; after a wait (about 1, 2, 4, 8, 16 s, never longer than the longest wait of SetRetry) "
     "it is tried again, from the bytes already on the other side. Causes: refused (no "
     "connection), connection (lost or reset), timeout (no answer, or a stalled transfer), short "
     "(the data ended early), http-NNN (the server answered NNN: 5xx, 408 or 429).",
     "Nothing: the job goes on. SetRetry(0, 0), or <param name=\"Retry\" value=\"0\">, fails "
     "a file at the first cut instead."},
    {kLogUploadAlreadyOnServer, StatusEvent::Logout, "%s", status_detail::kNoKorean,
     "the file name (FTP) or empty (HTTP)",
     "Upload: the server already holds the whole file; it is skipped.", ""},
    {kLogUploadBegins, StatusEvent::Logout, "%s", status_detail::kNoKorean, "the file name",
     "An upload of a file begins, or resumes where the server's copy ends.", ""},
    {kLogUploadComplete, StatusEvent::Logout, "%s", status_detail::kNoKorean, "the file name",
     "An upload of a file is complete; the site receives a status report.", ""},
    {kLogUploadIncomplete, StatusEvent::Logout, "%s", status_detail::kNoKorean, "the file name",
     "An upload of a file ended before all its bytes were sent (stopped, or the connection was "
     "lost).",
     "Run again with the same file: the upload continues where the server's copy ends."},
    {kLogResumeUnverified, StatusEvent::Logout, "%s", status_detail::kNoKorean, "the file name",
     "The server's partial copy could not be checked against the file (the FTP server does not "
     "let it be read, or the site names no digest of its last bytes): it is continued, or taken "
     "as whole, as it is.",
     "If the file on the server may be another version, remove the server's copy before Run."},

    // ---- ERROUT: errors.
    {kCodeText, StatusEvent::Errout, nullptr, plat::text::KoreanText::TooManyFiles,
     "the count limit",
     "A file was refused: the list holds as many files as SetLimit allows.",
     "Remove files (DelFile, DelAllFile) or raise the count limit with SetLimit."},
    {kCodeText, StatusEvent::Errout, nullptr, plat::text::KoreanText::TotalSizeExceeded,
     "the size limit, grouped by thousands",
     "A file was refused: with it the list's total size would reach the size limit of SetLimit.",
     "Remove files or raise the size limit with SetLimit."},
    {kCodeText, StatusEvent::Errout, nullptr, plat::text::KoreanText::TotalSizeCannotExceed,
     "the size limit, grouped by thousands",
     "Files chosen in the open-file dialog were refused from this one on: the list's total size "
     "would reach the size limit.",
     "Remove files or raise the size limit with SetLimit."},
    {kCodeText, StatusEvent::Errout, nullptr, plat::text::KoreanText::FileListFetchFailed, "fixed",
     "Run in an upload mode found no file list: the first control of the process was made in "
     "another mode.",
     "Give the first control of the page Mode UPLOAD or UPLOADEX."},
    {kCodeText, StatusEvent::Errout, "::%s failed.", status_detail::kNoKorean,
     "the name of the failed call",
     "An HTTP request failed: the server was not reached, refused the connection, or closed it "
     "before it answered.",
     "Check the address (SetUploadUrl, SetFile) and that the server runs; with PALUM_DEBUG=1 the "
     "control names the address and the system's reason."},
    {kCodeText, StatusEvent::Errout, "%u", status_detail::kNoKorean,
     "the internet service's error number",
     "An FTP operation failed (12029: cannot connect; 12002: timed out; 12030 and 12031: the "
     "connection was lost; 12152: the server's answer made no sense).",
     "Check the FTP server named in the site's settings and that it runs."},
    {kCodeText, StatusEvent::Errout, "%d %s", status_detail::kNoKorean,
     "the FTP server's reply, or an HTTP server's answer",
     "The server refused an operation; its reply says why.", ""},
    {kCodeText, StatusEvent::Errout, "%s", status_detail::kNoKorean,
     "the server's answer or the library's error text",
     "An HTTP transfer failed: the text is the server's answer to the upload, or the HTTP "
     "library's reason.", ""},
    {kErrProtocol, StatusEvent::Errout, "", status_detail::kNoKorean, "empty",
     "The \"Protocol\" parameter names no protocol the control knows. The page does not see this "
     "one: it is raised while the parameters load.",
     "Use <param name=\"Protocol\" value=\"HTTP\"> or FTP, in capitals."},
    {kErrProtocol, StatusEvent::Errout, "%d", status_detail::kNoKorean,
     "the protocol's number (0: none given)",
     "Run found no protocol to transfer with: the \"Protocol\" parameter is missing or unknown.",
     "Add <param name=\"Protocol\" value=\"HTTP\"> (or FTP) to the control."},
    {kErrMode, StatusEvent::Errout, "", status_detail::kNoKorean, "empty",
     "The \"Mode\" parameter names no mode the control knows; every list member then fails with "
     "90007 and Run does nothing. Raised while the parameters load, so the page does not see it.",
     "Use <param name=\"Mode\" value=\"UPLOAD\">, UPLOADEX or DOWNLOAD, in capitals."},
    {kErrNoFiles, StatusEvent::Errout, "", status_detail::kNoKorean, "empty",
     "Run found no files: the upload list is empty, or no SetFile was called for a download.",
     "Add files first (AddFile, a drop, SetFile); check GetTotalFileCount before Run."},
    {kErrRemoteEmpty, StatusEvent::Errout, "%s", status_detail::kNoKorean,
     "the file name (FTP) or the size, 0 (HTTP)",
     "A file to download is missing or empty on the server; it is skipped.",
     "Check the file's address or name given to SetFile."},
    {kErrHttpStatus, StatusEvent::Errout, "%s", status_detail::kNoKorean,
     "the server's status text",
     "HTTP download: the server answered with another status than 200 (\"Not Found\": no such "
     "file).",
     "Check the address given to SetFile."},
    {kErrNotUploadMode, StatusEvent::Errout, "", status_detail::kNoKorean, "empty",
     "AddFile, DelFile or DelAllFile was called outside the upload modes; the call fails.",
     "Give the control Mode UPLOAD or UPLOADEX, in capitals."},
    {kErrNotDownloadMode, StatusEvent::Errout, "", status_detail::kNoKorean, "empty",
     "SelectFolder or strSavePath was used outside download mode; the call fails.",
     "Give the control Mode DOWNLOAD, in capitals."},
    {kErrFtpStoreRefused, StatusEvent::Errout, "%s", status_detail::kNoKorean, "the file name",
     "FTP upload: the server refused to store the file.",
     "Check that the FTP account may write there and that the server has room."},
    {kErrFileOpen, StatusEvent::Errout, nullptr, plat::text::KoreanText::FileOpenFailed,
     "the system's error number",
     "A file to upload could not be opened.",
     "Check that the file still exists and may be read."},
    {kErrFileOpen, StatusEvent::Errout, "%d", status_detail::kNoKorean, "the system's error number",
     "A file in the save folder could not be created or written (22: the name is not a plain "
     "file name).",
     "Check the save folder (strSavePath) and the name given to SetFile."},
    {kErrFileRead, StatusEvent::Errout, nullptr, plat::text::KoreanText::FileReadFailed,
     "the system's error number",
     "A file being uploaded could not be read.",
     "Check that the file is not changed or removed during the upload."},
    {kErrDiskSpace, StatusEvent::Errout, "%d", status_detail::kNoKorean, "the free bytes",
     "Download: the save folder's disk has less room than the job's total plus 50 MiB.",
     "Free room on that disk or choose another save folder."},
    {kErrNoSetParam, StatusEvent::Errout, "", status_detail::kNoKorean, "empty",
     "An HTTP upload of the whole list (Mode UPLOAD) whose first form parameter is not "
     "\"_setparam_\".",
     "Call SetParam(\"_setparam_\", FIELD) before any other SetParam: FIELD names the form field "
     "of the files."},
    {kErrFtpConnect, StatusEvent::Errout, "%s", status_detail::kNoKorean, "the server's address",
     "FTP: connecting to the server or logging in failed.",
     "Check the FTP settings the site serves (server, user, password) and that the server runs."},
};

// Whether text (UTF-8) has the shape of format: "%s" takes any text (also none), "%d" an optional
// minus and digits, "%u" digits, "%%" a percent sign; every other character stands for itself.
constexpr bool MatchesFormat(std::string_view format, std::string_view text) {
  if (format.empty()) return text.empty();
  if (format.size() >= 2 && format[0] == '%') {
    const char kind = format[1];
    const std::string_view rest = format.substr(2);
    if (kind == 's') {
      for (size_t skip = 0; skip <= text.size(); ++skip)
        if (MatchesFormat(rest, text.substr(skip))) return true;
      return false;
    }
    if (kind == 'd' || kind == 'u') {
      size_t at = 0;
      if (kind == 'd' && at < text.size() && text[at] == '-') ++at;
      const size_t digits = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == digits) return false;
      // A number takes all its digits: the next part cannot start inside it.
      return MatchesFormat(rest, text.substr(at));
    }
    if (kind == '%') return !text.empty() && text[0] == '%' && MatchesFormat(rest, text.substr(1));
  }
  return !text.empty() && text[0] == format[0] && MatchesFormat(format.substr(1), text.substr(1));
}

// The row that explains an event: its code and event, and a text (UTF-8) of that row's shape.
// Null for a code the table does not know.
inline const StatusCodeEntry* FindStatusCode(int32_t code, StatusEvent event, std::string_view text) {
  for (const StatusCodeEntry& entry : kStatusCodes) {
    if (entry.code != code || entry.event != event) continue;
    const char* format = entry.format ? entry.format : plat::text::KoreanUtf8(entry.korean);
    if (MatchesFormat(format, text)) return &entry;
  }
  return nullptr;
}

// The text a row stands for, as written in the table (a Korean row's text in UTF-8).
inline const char* StatusFormat(const StatusCodeEntry& entry) {
  return entry.format ? entry.format : plat::text::KoreanUtf8(entry.korean);
}

}  // namespace palum
