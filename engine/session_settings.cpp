// The session fetch: one POST to the settings endpoint, the reply read whole by its length
// (ciphertext may hold zero bytes), decrypted, written to a private file of its own for the INI
// reader, read, and the file removed on every path.
#include "engine/session_settings.h"

#include <cstring>
#include <string>

#include "engine/response_text.h"
#include "engine/site_service.h"
#include "platform/files/files.h"
#include "platform/inet/internet.h"
#include "platform/profile/profile.h"
#include "support/rc4_crypt.h"
#include "support/string_utils.h"

namespace palum {

namespace {

constexpr uint32_t kSettingsStep = 8192;

// The settings file of one fetch: created private and unique, removed when this goes.
class SettingsFile {
 public:
  SettingsFile() {
    const std::string folder =
        plat::files::SpecialFolderPath(plat::files::SpecialFolder::Templates);
    if (!plat::files::IsFolder(folder)) plat::files::CreateFolders(folder);
    handle_ = plat::files::CreateUniqueFile(folder, kSettingsFilePrefix, kSettingsFileSuffix,
                                            path_);
  }
  ~SettingsFile() {
    Close();
    if (!path_.empty()) plat::files::DeleteFile(path_);
  }
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // Writes text and closes the file; false when anything failed.
  bool WriteAndClose(const char* text, size_t length) {
    if (handle_ == plat::files::kInvalidFileHandle) return false;
    const bool written =
        length == 0 || plat::files::WriteFile(handle_, text, length) == static_cast<int64_t>(length);
    return Close() && written;
  }
  const std::string& Path() const { return path_; }

 private:
  bool Close() {
    if (handle_ == plat::files::kInvalidFileHandle) return true;
    const bool closed = plat::files::CloseFile(handle_);
    handle_ = plat::files::kInvalidFileHandle;
    return closed;
  }

  plat::files::FileHandle handle_ = plat::files::kInvalidFileHandle;
  std::string path_;
};

// The value of key in [FTP], cut as the value buffer cuts it, then as the shared texts hold it.
std::string ReadFtpValue(const std::string& path, const char* key) {
  char value[kSettingsValueBuffer];
  const uint32_t length =
      plat::profile::ReadProfileString("FTP", key, "", value, sizeof value, path.c_str());
  char cut[kTextCap];
  return std::string(cut, CopyCut(std::string_view(value, length), cut, sizeof cut));
}

void FetchOrThrow(JobSettings& running, const std::atomic<bool>* cancel) {
  Dovik::CHttpClientT client;
  plat::inet::UniqueHandle session;
  std::unique_ptr<Dovik::CHttpResponseT> response =
      PostToSite(client, session, SiteUrl(kSettingsPath), kSettingsStep, cancel);
  PrintResponseDiagnostics(*response);
  if (response->GetStatus() != 200) return;
  if (!IsTextContentType(response->GetHeader("Content-Type"))) return;

  // Read whole by its length: the ciphertext may hold zero bytes anywhere. What does not fit the
  // reply buffer is left unread.
  char reply[kSettingsReplyCap + 1] = {};
  size_t length = 0;
  while (length < kSettingsReplyCap) {
    const uint32_t n = response->ReadContent(reply + length,
                                             static_cast<uint32_t>(kSettingsReplyCap - length));
    if (n == 0) break;
    length += n;
  }
  response.reset();
  client.CancelPostContext();
  session.reset();
  if (length == 0) return;

  Rc4Crypt(reinterpret_cast<unsigned char*>(reply), length, kSettingsReplyKey.data(),
           kSettingsReplyKey.size());

  SettingsFile file;
  if (!file.WriteAndClose(reply, length)) return;
  std::memset(reply, 0, sizeof reply);
  const std::string server = ReadFtpValue(file.Path(), "servip");
  const std::string user = ReadFtpValue(file.Path(), "username");
  const std::string password = ReadFtpValue(file.Path(), "password");
  const bool passive = ReadFtpValue(file.Path(), "ispassive") == "Y";

  g_settings.server.Set(server);
  g_settings.user.Set(user);
  g_settings.password.Set(password);
  g_settings.passive.store(passive);
  running.server = server;
  running.user = user;
  running.password = password;
  running.passive = passive;
}

}  // namespace

bool FetchSessionSettings(JobSettings& running, const std::atomic<bool>* cancel) {
  try {
    FetchOrThrow(running, cancel);
  } catch (...) {
    // Nothing of a failed fetch is reported: the settings keep what they held.
  }
  return true;
}

}  // namespace palum
