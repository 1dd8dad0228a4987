// Uploads into ROOT/uploads/. Every file part is written while it arrives, so memory stays flat
// whatever the size. A body cut short keeps the bytes that arrived (the multipart reader holds
// back only the few bytes that could begin a boundary), so the size query continues the copy; such
// a request is answered as incomplete, never as stored in full.

#include "server/upload.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "server/form.h"
#include "server/names.h"
#include "server/request_body.h"
#include "server/storage.h"

namespace palum::server {
namespace {

struct StoredPart {
  std::string name;
  uint64_t size = 0;
  uint64_t sizeBefore = 0;  // what an appended-to copy held before this request
  bool replaced = false;    // created or truncated by this request
};

// The name with its control bytes written as \xNN, for the reply text.
std::string Printable(const std::string& name) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Streams every file part of a multipart body into ROOT/uploads/, truncating (whole-job upload)
// or appending (resumable upload). Parts without a file name are form fields and are skipped;
// parts with a refused name are skipped and make the answer 400.
void StoreParts(const ServerOptions& options, OpenMode mode, const httplib::Request& req,
                const httplib::ContentReader& reader, httplib::Response& res) {
  const std::string folder = options.root + "/uploads/";
  std::vector<StoredPart> stored;
  std::vector<std::string> refused;
  FileHandle file;
  int writeStatus = 0;
  bool tooLarge = false;
  uint64_t received = 0;

  auto finishPart = [&] {
    if (!file) return;
    struct stat st {};
    if (::fstat(file.fd(), &st) == 0) stored.back().size = static_cast<uint64_t>(st.st_size);
    file = FileHandle();
  };

  const bool ok = !HasBody(req) || reader(
      [&](const httplib::MultipartFormData& part) {
        finishPart();
        if (part.filename.empty() || writeStatus != 0) return true;
        const auto name = SafeName(part.filename);
        if (!name) {
          refused.push_back(part.filename);
          return true;
        }
        const std::string path = folder + *name;
        struct stat before {};
        const bool existed = ::lstat(path.c_str(), &before) == 0;
        file = OpenRegular(path, mode);
        if (!file) {
          const int error = errno;
          // A folder, link or device of that name cannot take an upload.
          writeStatus = (error == EISDIR || error == ELOOP || error == EINVAL)
                            ? 409
                            : StatusForWriteError(error);
          refused.push_back(*name);
          return true;
        }
        const bool replaced = !existed || mode == OpenMode::Truncate;
        stored.push_back({*name, 0, replaced ? 0 : static_cast<uint64_t>(before.st_size), replaced});
        return true;
      },
      [&](const char* data, size_t size) {
        received += size;
        if (options.maxUpload != 0 && received > options.maxUpload) {
          tooLarge = true;
          return false;
        }
        // After a failed write the rest of the body is still read, so the client gets the answer.
        if (file && !WriteAll(file.fd(), data, size)) {
          writeStatus = StatusForWriteError(errno);
          finishPart();
        }
        return true;
      });
  finishPart();

  if (tooLarge) {
    // A chunked body shows its size only as it arrives: what it stored goes again.
    for (const auto& part : stored) {
      const std::string path = folder + part.name;
      if (part.replaced ? ::unlink(path.c_str()) != 0
                        : ::truncate(path.c_str(), static_cast<off_t>(part.sizeBefore)) != 0)
        std::fprintf(stderr, "palum-server: cannot undo the upload of %s\n", path.c_str());
    }
    stored.clear();
  }

  std::string text;
  for (const auto& part : stored)
    text += "stored " + part.name + " " + std::to_string(part.size) + "\n";
  for (const auto& name : refused) text += "refused " + Printable(name) + "\n";
  if (tooLarge) {
    res.status = 413;
    text += "body larger than " + std::to_string(options.maxUpload) + " bytes\n";
  } else if (!ok) {
    // The library has set 413 for a declared length over the limit, else 400.
    if (res.status != 413) res.status = 400;
    text += res.status == 413 ? "body too large\n" : "incomplete: the body was cut short\n";
  } else if (writeStatus != 0) {
    res.status = writeStatus;
    text += writeStatus == 507 ? "not enough space: what arrived before is kept\n"
                               : "cannot store the file\n";
  } else if (!refused.empty()) {
    res.status = 400;
  } else if (stored.empty()) {
    res.status = 400;
    text = "no file part with a file name\n";
  }
  res.set_content(text, "text/plain");
}

void AnswerSizeQuery(const ServerOptions& options, const httplib::Request& req,
                     const httplib::ContentReader& reader, httplib::Response& res) {
  std::string body;
  if (const int status = ReadSmallBody(req, reader, res, body)) {
    res.status = status;
    res.set_content("size query refused\n", "text/plain");
    return;
  }
  FormFields fields = ParseForm(body);
  for (const auto& [name, value] : req.params) fields.emplace_back(name, value);
  const auto type = FindField(fields, "type");
  const auto filename = FindField(fields, "filename");
  const auto name = filename ? SafeName(*filename) : std::nullopt;
  if (!type || *type != "size" || !name) {
    res.status = 400;
    res.set_content("want type=size and a valid filename\n", "text/plain");
    return;
  }
  res.set_content(std::to_string(StoredSize(options.root + "/uploads/" + *name)), "text/plain");
}

}  // namespace

void AddUploadEndpoints(httplib::Server& server, const ServerOptions& options) {
  server.Post("/upload", [&options](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    if (!req.is_multipart_form_data()) {
      std::string ignored;
      ReadSmallBody(req, reader, res, ignored);
      res.status = 400;
      res.set_content("want a multipart/form-data body\n", "text/plain");
      return;
    }
    StoreParts(options, OpenMode::Truncate, req, reader, res);
  });
  server.Post("/uploadex", [&options](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    if (req.is_multipart_form_data())
      StoreParts(options, OpenMode::Append, req, reader, res);
    else
      AnswerSizeQuery(options, req, reader, res);
  });
}

}  // namespace palum::server
