// The FTP calls of the internet service: listings, remote files and raw commands on the handles
// of an FTP connection. The connection, its control channel and the data channels live in their
// own files; libcurl is not used for FTP: it cannot send "REST" on its own for a later RETR, nor
// hand out the data channel of a raw "APPE" command, and it opens a new login after any aborted
// transfer.
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inet/ftp_data.h"
#include "platform/inet/ftp_listing.h"

namespace plat::inet {
namespace {

// A CR or LF in a value sent on the control connection would end the command line early and start
// another, so such values are refused before any command is built.
bool HasLineBreak(std::string_view text) {
  return text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos;
}

// The verb is the text before the first space, compared without case: "appe log.txt" gives "APPE".
// These verbs send data to the server, so their data handle is opened for writing.
bool IsUploadVerb(std::string_view command) {
  std::string verb;
  for (char c : command.substr(0, command.find(' ')))
    verb += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return verb == "STOR" || verb == "APPE" || verb == "STOU";
}

// Holds the whole filtered listing taken by FtpFindFirstFile; next is the index of the entry
// FindNextFile returns.
class FtpFindObject final : public HandleObject {
 public:
  explicit FtpFindObject(HandleObject* parent) : HandleObject(HandleKind::FtpFind, parent) {}
  std::vector<FtpFindData> entries;
  size_t next = 0;
};

// Lookup checks the handle kind, so the cast only ever sees connection objects; any other handle
// gives null.
FtpConnectionObject* LookupConnection(Handle handle) {
  return static_cast<FtpConnectionObject*>(Lookup(handle, HandleKind::FtpConnection));
}

Handle OpenData(FtpConnectionObject* connection, const std::string& command, uint32_t flags,
                bool writing) {
  // The low two bits of flags choose the type: ASCII sends TYPE A, and anything else sends TYPE I.
  bool ascii = (flags & 3) == kTransferAscii;
  bool finished = false;
  int fd = connection->OpenDataChannel(command, ascii ? 'A' : 'I', &finished);
  // On failure the last error stays as the connection set it.
  if (fd < 0) return nullptr;
  SetLastError(kErrorSuccess);
  // finished tells the data object that the server already sent its closing reply, as with an
  // empty listing answered at once.
  return Register(std::make_unique<FtpDataObject>(connection, fd, writing, ascii, finished));
}

// The last reply says the server does not know the command (500, 502), as opposed to refusing
// it for this folder (550).
bool CommandNotKnown() {
  // The caller's last error is saved, because reading the response text must not change what the
  // caller sees.
  const uint32_t lastError = GetLastError();
  uint32_t error = 0, length = 0;
  // The first call, with no buffer, only reports the length of the text.
  GetLastResponseInfo(&error, nullptr, &length);  // asks for the size
  std::string text(length, '\0');
  if (!GetLastResponseInfo(&error, text.data(), &length)) text.clear();
  SetLastError(lastError);
  return text.rfind("500", 0) == 0 || text.rfind("502", 0) == 0;
}

// Reads a whole listing. MLSD where the server offers it, else LIST.
bool ReadListing(FtpConnectionObject* connection, const std::string& folder,
                 std::vector<FtpFindData>* entries) {
  bool mlsd = connection->useMlsd();
  const std::string argument = folder.empty() ? "" : " " + folder;
  // An empty folder sends the bare command, which lists the current folder.
  Handle data = OpenData(connection, (mlsd ? "MLSD" : "LIST") + argument, kTransferAscii, false);
  // LIST is tried only when the server does not know MLSD. The connection remembers this, so later
  // listings go straight to LIST; a 550 for this folder stays a failure.
  if (!data && mlsd && GetLastError() == kErrorExtended && CommandNotKnown()) {
    connection->set_useMlsd(false);
    mlsd = false;
    data = OpenData(connection, "LIST" + argument, kTransferAscii, false);
  }
  if (!data) return false;
  // A listing larger than any folder needs is refused as it arrives, not gathered whole.
  std::string text;
  char chunk[8192];
  uint32_t got = 0;
  bool ok;
  // The loop ends at got == 0 (the end of the data) or at a failed read.
  while ((ok = ReadFile(data, chunk, sizeof chunk, &got)) && got > 0) {
    if (text.size() + got > kMaxListingBytes) {
      ok = false;
      SetLastError(kErrorInvalidServerResponse);
      break;
    }
    text.append(chunk, got);
  }
  // The error is saved before CloseHandle, so the cause of a failed read survives the close.
  const uint32_t error = GetLastError();
  CloseHandle(data);
  if (!ok) {
    SetLastError(error);
    return false;
  }
  if (!ParseListing(text, mlsd, entries)) {
    SetLastError(kErrorInvalidServerResponse);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<HandleObject> MakeFtpConnection(HandleObject* session, const char* server,
                                                uint16_t port, const char* user,
                                                const char* password, uint32_t flags) {
  // A null or empty user logs in as "anonymous"; a null password becomes empty.
  std::string userText = user && *user ? user : "anonymous";
  std::string passwordText = password ? password : "";
  if (HasLineBreak(server) || HasLineBreak(userText) || HasLineBreak(passwordText)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  auto connection = std::make_unique<FtpConnectionObject>(
      session, server, port ? port : 21, userText, passwordText, (flags & kFlagPassive) != 0);
  // When Login fails, its error stays set and the connection object is destroyed here.
  if (!connection->Login()) return nullptr;
  return connection;
}

Handle FtpFindFirstFile(Handle connectionHandle, const char* pattern, FtpFindData* data,
                        uint32_t /*flags*/, uintptr_t /*context*/) {
  FtpConnectionObject* connection = LookupConnection(connectionHandle);
  if (!connection) return nullptr;
  std::string_view wanted = pattern ? pattern : "";
  if (HasLineBreak(wanted)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  std::string folder;
  size_t slash = wanted.rfind('/');
  if (slash != std::string_view::npos) {
    folder = std::string(wanted.substr(0, slash ? slash : 1));
    wanted = wanted.substr(slash + 1);
  }
  std::vector<FtpFindData> all;
  if (!ReadListing(connection, folder, &all)) return nullptr;
  auto find = std::make_unique<FtpFindObject>(connection);
  for (auto& entry : all)
    if (MatchesPattern(wanted, entry.name)) find->entries.push_back(std::move(entry));
  // No match acts like an empty folder: no handle, and kErrorNoMoreFiles.
  if (find->entries.empty()) {
    SetLastError(kErrorNoMoreFiles);
    return nullptr;
  }
  // The first entry is returned at once, so the cursor starts at 1.
  if (data) *data = find->entries[0];
  find->next = 1;
  SetLastError(kErrorSuccess);
  return Register(std::move(find));
}

bool FindNextFile(Handle findHandle, FtpFindData* data) {
  auto* find = static_cast<FtpFindObject*>(Lookup(findHandle, HandleKind::FtpFind));
  if (!find) return false;
  // Once past the last entry, every further call fails with kErrorNoMoreFiles.
  if (find->next >= find->entries.size()) {
    SetLastError(kErrorNoMoreFiles);
    return false;
  }
  if (data) *data = find->entries[find->next];
  ++find->next;
  return true;
}

Handle FtpOpenFile(Handle connectionHandle, const char* path, uint32_t access, uint32_t flags,
                   uintptr_t /*context*/) {
  FtpConnectionObject* connection = LookupConnection(connectionHandle);
  if (!connection) return nullptr;
  // access must be exactly generic read or exactly generic write; any combination is refused.
  bool reading = access == kGenericRead;
  if (!path || !*path || HasLineBreak(path) || (!reading && access != kGenericWrite)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  return OpenData(connection, std::string(reading ? "RETR " : "STOR ") + path, flags, !reading);
}

bool FtpCommand(Handle connectionHandle, bool expectResponse, uint32_t flags, const char* command,
                uintptr_t /*context*/, Handle* data) {
  // *data is cleared first, so every failure leaves it null.
  if (data) *data = nullptr;
  FtpConnectionObject* connection = LookupConnection(connectionHandle);
  if (!connection) return false;
  // A command that expects a response needs somewhere to return its data handle.
  if (!command || !*command || HasLineBreak(command) || (expectResponse && !data)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (expectResponse) {
    *data = OpenData(connection, command, flags, IsUploadVerb(command));
    return *data != nullptr;
  }
  FtpReply reply;
  // Type 0 is passed when flags name neither ASCII nor binary, and Command then skips TYPE and
  // keeps the current one.
  const char type = (flags & 3) == kTransferAscii ? 'A' : (flags & 3) == kTransferBinary ? 'I' : 0;
  if (!connection->Command(command, type, &reply)) return false;
  // A reply that arrives but refuses the command is reported as kErrorExtended.
  if (reply.Failed()) {
    SetLastError(kErrorExtended);
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

bool FtpEndTransfer(Handle dataHandle) {
  auto* data = static_cast<FtpDataObject*>(Lookup(dataHandle, HandleKind::FtpFile));
  if (!data) return false;
  if (!data->End()) {
    // An End that fails without setting any error is reported as an aborted connection.
    if (GetLastError() == kErrorSuccess) SetLastError(kErrorConnectionAborted);
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace plat::inet
