// Every status and error code that the system reports to the page, in one place. 700xx codes are
// status news (MSG_LOG, raised as LOGOUT); 900xx codes are errors (MSG_ERROR, raised as ERROUT);
// code 0 carries a free text and travels with either message.
#pragma once

#include <cstdint>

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

// Extra room that a download needs on the save folder's drive beyond the job's total size.
constexpr uint32_t kDiskSpaceMargin = 52428800;

// The two codes of status news for which the control also sends a status report to the site.
constexpr bool IsReportedStatus(int32_t code) {
  return code == kLogDownloadEnded || code == kLogUploadComplete;
}

}  // namespace palum
