// The session fetch: before every run the worker asks the maker's web server for the FTP account
// (server, user, password, passive mode), an RC4-encrypted INI text, and stores it in the shared
// settings and in the running job's copy. It never stops the run: on any failure both keep what
// they held.
#pragma once

#include <atomic>
#include <string_view>

#include "engine/shared_settings.h"

namespace palum {

inline constexpr std::string_view kSettingsReplyKey = "qzkw481mvb$#tarop57fxwne@904#";
// The reply is read into 8192 bytes with room for a terminator, each value into 1024.
inline constexpr size_t kSettingsReplyCap = 8191;
inline constexpr size_t kSettingsValueBuffer = 1024;
// The short-lived settings file: prefix, six random characters, suffix, in the Templates folder.
inline constexpr std::string_view kSettingsFilePrefix = "Palum-";
inline constexpr std::string_view kSettingsFileSuffix = ".ini";

// Fetches the settings; running receives the same values as the shared record. cancel (may be
// null) ends every wait early. Always returns true.
bool FetchSessionSettings(JobSettings& running, const std::atomic<bool>* cancel);

}  // namespace palum
