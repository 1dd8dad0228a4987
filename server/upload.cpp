// Uploads into ROOT/uploads/, one writer per name at a time (server/name_lock.h). The whole-job
// upload writes each file aside and renames it into place only when the body arrived whole, so
// an interrupted or refused job leaves the previous copies as they were. The resumable upload
// appends in place: a body cut short keeps the bytes that arrived (the multipart reader holds back
// only the few bytes that could begin a boundary) so the size query continues the copy, and such
// a request is answered as incomplete, never as stored in full. A refused resumable request (too
// large, or in conflict) puts every copy it touched back as it found it.

#include "server/upload.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/digest.h"
#include "server/form.h"
#include "server/multipart.h"
#include "server/name_lock.h"
#include "server/names.h"
#include "server/storage.h"

namespace palum::server {
namespace {

enum class UploadKind { WholeJob, Resumable };

constexpr size_t kUploadChunk = 256 * 1024;

std::optional<uint64_t> ParseOffset(const std::string& text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::strtoull(text.c_str(), nullptr, 10);
}

// What one request did to one name.
struct NameState {
  std::optional<NameLock> lock;
  bool existed = false;     // resumable: a copy was there before this request
  uint64_t sizeBefore = 0;  // resumable: its length then
  bool replaced = false;    // resumable: emptied by this request (offset 0)
};

struct StoredPart {
  std::string name;
  uint64_t size = 0;
  AsideFile aside;  // whole-job only
};

class UploadSink final : public PartSink {
 public:
  UploadSink(const ServerOptions& options, UploadKind kind, std::optional<uint64_t> offset)
      : kind_(kind),
        offset_(offset),
        folder_(options.root + "/uploads"),
        locks_(options.root + "/locks") {}

  bool OnPart(const PartHead& head) override {
    current_ = nullptr;
    file_ = FileHandle();
    if (!head.filename) return true;  // a form field
    const auto name = SafeName(*head.filename);
    if (!name) {
      refused_.push_back(Printable(*head.filename));
      return true;
    }
    NameState& state = names_[*name];
    if (!state.lock) {
      switch (TryLockName(locks_, *name, state.lock)) {
        case LockResult::Held:
          break;
        case LockResult::Busy:
          names_.erase(*name);
          conflict_ = "busy " + Printable(*name) + ": another upload of this name is running\n";
          return false;
        case LockResult::Failed:
          names_.erase(*name);
          failure_ = 500;
          std::perror("palum-server: cannot lock an upload name");
          return false;
      }
    }
    const std::string path = folder_ + "/" + *name;
    struct stat st {};
    const bool existed = ::lstat(path.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode)) {
      // A folder, link or device of that name cannot take an upload.
      notRegular_.push_back(Printable(*name));
      return true;
    }
    parts_.push_back({*name, 0, AsideFile()});
    StoredPart& part = parts_.back();
    if (kind_ == UploadKind::WholeJob) {
      if (!part.aside.Create(folder_)) return Failed();
      current_ = &part;
      return true;
    }
    file_ = OpenRegular(path, OpenMode::Append);
    if (!file_) {
      parts_.pop_back();
      if (errno == EISDIR || errno == ELOOP || errno == EINVAL) {
        notRegular_.push_back(Printable(*name));
        return true;
      }
      return Failed();
    }
    if (touched_.insert(*name).second) {
      // The first part of this name in the request: what it held is what an undo goes back to.
      state.existed = existed;
      state.sizeBefore = ::fstat(file_.fd(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
      if (offset_) {
        // The client states where its bytes begin: only a copy of exactly that length is
        // continued, and 0 starts the copy again.
        if (*offset_ == 0) {
          state.replaced = true;
          // Only a copy with bytes is cut: ext4 writes back a file cut to zero as soon as it is
          // closed, which would hold every new upload's answer for its whole write-back.
          if (state.sizeBefore > 0 && ::ftruncate(file_.fd(), 0) != 0) return Failed();
        } else if (*offset_ != state.sizeBefore) {
          conflict_ = "offset " + std::to_string(*offset_) + " does not match the " +
                      std::to_string(state.sizeBefore) + " bytes held for " + Printable(*name) +
                      "\n";
          parts_.pop_back();
          file_ = FileHandle();
          return false;
        }
      }
    }
    current_ = &part;
    return true;
  }

  bool OnData(const char* data, size_t size) override {
    if (!current_) return true;
    const int fd = kind_ == UploadKind::WholeJob ? current_->aside.fd() : file_.fd();
    if (!WriteAll(fd, data, size)) return Failed();
    current_->size += size;
    return true;
  }

  bool OnPartEnd() override {
    if (current_ && kind_ == UploadKind::Resumable) {
      struct stat st {};
      if (::fstat(file_.fd(), &st) == 0) current_->size = static_cast<uint64_t>(st.st_size);
      file_ = FileHandle();
    }
    if (current_) complete_.push_back(current_);
    current_ = nullptr;
    return true;
  }

  // The resumable copies go back to what they held before this request.
  void Undo() {
    if (kind_ != UploadKind::Resumable) return;
    file_ = FileHandle();
    for (const auto& [name, state] : names_) {
      if (!touched_.count(name)) continue;
      const std::string path = folder_ + "/" + name;
      // A copy this request emptied (offset 0) cannot get its old bytes back: it stays empty.
      const off_t keep = state.replaced ? 0 : static_cast<off_t>(state.sizeBefore);
      const bool failed =
          !state.existed ? ::unlink(path.c_str()) != 0 : ::truncate(path.c_str(), keep) != 0;
      if (failed)
        std::fprintf(stderr, "palum-server: cannot undo the upload of %s\n", path.c_str());
    }
  }

  // Whole-job files take their names; false (with failure set) when one cannot.
  bool PlaceAll() {
    if (kind_ != UploadKind::WholeJob) return true;
    for (StoredPart* part : complete_) {
      if (!part->aside.Place(folder_ + "/" + part->name)) {
        failure_ = StatusForWriteError(errno);
        return false;
      }
    }
    return true;
  }

  // The resumable copy of a cut part keeps what arrived: it is listed with its length.
  void KeepCutPart() {
    if (kind_ != UploadKind::Resumable || !current_) return;
    OnPartEnd();
  }

  std::string StoredLines() const {
    std::string text;
    for (const StoredPart* part : complete_)
      text += "stored " + part->name + " " + std::to_string(part->size) + "\n";
    return text;
  }

  const std::string& Conflict() const { return conflict_; }
  int Failure() const { return failure_; }
  const std::vector<std::string>& Refused() const { return refused_; }
  const std::vector<std::string>& NotRegular() const { return notRegular_; }
  bool StoredAny() const { return !complete_.empty(); }

 private:
  bool Failed() {
    failure_ = StatusForWriteError(errno);
    return false;
  }

  UploadKind kind_;
  std::optional<uint64_t> offset_;
  std::string folder_;
  std::string locks_;
  std::map<std::string, NameState> names_;
  std::set<std::string> touched_;
  std::list<StoredPart> parts_;  // stable addresses
  std::vector<StoredPart*> complete_;
  StoredPart* current_ = nullptr;
  FileHandle file_;  // resumable: the copy being appended to
  std::vector<std::string> refused_;
  std::vector<std::string> notRegular_;
  std::string conflict_;
  int failure_ = 0;
};

Task<void> StoreParts(const ServerOptions& options, UploadKind kind, Exchange& exchange) {
  const auto boundary = MultipartBoundary(exchange.Head().Field("Content-Type").value_or(""));
  if (!boundary) {
    co_await exchange.Send(TextAnswer(400, "want a multipart/form-data body with a boundary\n"));
    co_return;
  }
  std::optional<uint64_t> offset;
  if (const auto header = exchange.Head().Field("X-Palum-Offset")) {
    offset = ParseOffset(*header);
    if (!offset || kind != UploadKind::Resumable) {
      co_await exchange.Send(
          TextAnswer(400, "X-Palum-Offset wants a decimal length on /uploadex\n"));
      co_return;
    }
  }
  UploadSink sink(options, kind, offset);
  MultipartReader reader(*boundary, sink);
  auto buffer = std::make_unique<char[]>(kUploadChunk);
  MultipartReader::Status status = MultipartReader::Status::Ok;
  for (;;) {
    const size_t n = co_await exchange.ReadBody(buffer.get(), kUploadChunk);
    if (n == 0) break;
    status = reader.Feed(buffer.get(), n);
    if (status != MultipartReader::Status::Ok) break;
  }
  const BodyState body = exchange.State();

  std::string text;
  int answer = 200;
  if (!sink.Conflict().empty()) {
    sink.Undo();
    answer = 409;
    text = sink.Conflict();
  } else if (body == BodyState::TooLarge) {
    sink.Undo();
    answer = 413;
    text = "body larger than " + std::to_string(options.maxUpload) + " bytes\n";
  } else if (sink.Failure() != 0) {
    sink.KeepCutPart();
    answer = sink.Failure();
    text = sink.StoredLines() + (answer != 507 ? "cannot store the file\n"
                                 : kind == UploadKind::Resumable
                                     ? "not enough space: what arrived before is kept\n"
                                     : "not enough space: nothing was replaced\n");
  } else if (status == MultipartReader::Status::Malformed) {
    sink.KeepCutPart();
    answer = 400;
    text = sink.StoredLines() + "malformed multipart body\n";
  } else if (body != BodyState::Complete) {
    sink.KeepCutPart();
    answer = 400;
    text = sink.StoredLines() + "incomplete: the body was cut short\n";
  } else if (!reader.Finished()) {
    sink.KeepCutPart();
    answer = 400;
    text = sink.StoredLines() + "incomplete: the multipart body ends before its closing boundary\n";
  } else if (!sink.PlaceAll()) {
    answer = sink.Failure();
    text = "cannot store the file\n";
  } else {
    text = sink.StoredLines();
    for (const auto& name : sink.Refused()) text += "refused " + name + "\n";
    for (const auto& name : sink.NotRegular()) text += "refused " + name + ": not a regular file\n";
    if (!sink.NotRegular().empty())
      answer = 409;
    else if (!sink.Refused().empty())
      answer = 400;
    else if (!sink.StoredAny()) {
      answer = 400;
      text = "no file part with a file name\n";
    }
  }
  co_await exchange.Send(TextAnswer(answer, text));
}

Task<void> AnswerSizeQuery(const ServerOptions& options, Exchange& exchange) {
  std::string body;
  if (const int status = co_await ReadSmallBody(exchange, body, kSmallBodyCap)) {
    co_await exchange.Send(TextAnswer(status, "size query refused\n"));
    co_return;
  }
  FormFields fields = ParseForm(body);
  fields.insert(fields.end(), exchange.Head().query.begin(), exchange.Head().query.end());
  const auto type = FindField(fields, "type");
  const auto filename = FindField(fields, "filename");
  const auto name = filename ? SafeName(*filename) : std::nullopt;
  if (!type || *type != "size" || !name) {
    co_await exchange.Send(TextAnswer(400, "want type=size and a valid filename\n"));
    co_return;
  }
  // The tail's digest lets a client check that the copy holds its own bytes before continuing.
  uint64_t size = 0;
  TailDigest tail{0, Sha256Hex("")};
  FileHandle file = OpenRegular(options.root + "/uploads/" + *name, OpenMode::Read);
  for (int attempt = 0; file && attempt < 3; ++attempt) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) break;
    size = static_cast<uint64_t>(st.st_size);
    if (DigestTail(file.fd(), size, tail)) break;
    tail = {0, Sha256Hex("")};  // cut under the read: ask again
    size = 0;
  }
  Answer answer = TextAnswer(200, std::to_string(size));
  answer.fields = {{"X-Palum-Tail-Length", std::to_string(tail.length)},
                   {"X-Palum-Tail-SHA256", tail.sha256}};
  co_await exchange.Send(std::move(answer));
}

bool IsMultipart(const Exchange& exchange) {
  const std::string type = exchange.Head().Field("Content-Type").value_or("");
  static const std::string kPrefix = "multipart/form-data";
  return type.size() >= kPrefix.size() &&
         ::strncasecmp(type.c_str(), kPrefix.c_str(), kPrefix.size()) == 0;
}

}  // namespace

Task<void> HandleUpload(const ServerOptions& options, Exchange& exchange) {
  if (!IsMultipart(exchange)) {
    co_await exchange.Send(TextAnswer(400, "want a multipart/form-data body\n"));
    co_return;
  }
  co_await StoreParts(options, UploadKind::WholeJob, exchange);
}

Task<void> HandleUploadEx(const ServerOptions& options, Exchange& exchange) {
  if (IsMultipart(exchange))
    co_await StoreParts(options, UploadKind::Resumable, exchange);
  else
    co_await AnswerSizeQuery(options, exchange);
}

}  // namespace palum::server
