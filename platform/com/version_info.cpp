// Finds the version section through the ELF section headers and parses its text.
#include "platform/com/version_info.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace plat::com {

namespace {

// A version record is small; anything larger is not one.
constexpr uint64_t kMaxSection = 64 * 1024;

// clear() resets eof/fail flags left by an earlier short read; otherwise seekg would fail and
// every later read would come back short. Comparing gcount with the size catches a file that ends
// before the requested bytes.
bool ReadAt(std::ifstream& in, uint64_t offset, void* buffer, size_t size) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

std::optional<VersionRecord> Fail(std::string* message, std::string text) {
  if (message) *message = std::move(text);
  return std::nullopt;
}

}  // namespace

// Lines are split on '\n' and blank lines are skipped. After a "[name]" header every key goes into
// the string table, including FileVersion. Top-level keys other than the three known ones are
// ignored, and a line without '=' rejects the whole text.
std::optional<VersionRecord> ParseVersionRecord(std::string_view text) {
  VersionRecord record;
  std::string table;
  bool translation = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      table = std::string(line.substr(1, line.size() - 2));
      record.tableName = table;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key(line.substr(0, eq));
    std::string value(line.substr(eq + 1));
    if (!table.empty()) {
      record.strings[key] = value;
    } else if (key == "FileVersion") {
      record.fileVersion = value;
    } else if (key == "ProductVersion") {
      record.productVersion = value;
    } else if (key == "Translation") {
      unsigned lang = 0, cp = 0;
      // For example, "0412 949" gives language 0x0412 and code page 949. Both numbers must be
      // present.
      if (std::sscanf(value.c_str(), "%x %u", &lang, &cp) != 2) return std::nullopt;
      record.language = static_cast<uint16_t>(lang);
      record.codePage = static_cast<uint16_t>(cp);
      translation = true;
    }
  }
  // A record counts as valid only when it has a top-level FileVersion and a Translation line.
  if (record.fileVersion.empty() || !translation) return std::nullopt;
  return record;
}

std::optional<VersionRecord> ReadVersionRecord(const std::string& path, std::string* message) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(message, "cannot open " + path);
  Elf64_Ehdr eh;
  if (!ReadAt(in, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64) {
    return Fail(message, path + " is not a 64-bit ELF file");
  }
  // Requiring the entry size to match Elf64_Shdr lets the table be read as an array. A file with
  // no sections fails here, since e_shstrndx cannot be below zero.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum) {
    return Fail(message, path + " has no readable section table");
  }
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!ReadAt(in, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
    return Fail(message, path + " has a cut section table");
  }
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  // The section-name table is capped at 1 MiB (16 × 64 KiB) before a buffer of its size is
  // allocated.
  if (names.sh_size > kMaxSection * 16) return Fail(message, path + " has an oversized name table");
  std::string nameTable(names.sh_size, '\0');
  if (!ReadAt(in, names.sh_offset, nameTable.data(), nameTable.size())) {
    return Fail(message, path + " has a cut name table");
  }
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_name >= nameTable.size()) continue;
    // c_str() supplies a terminator past the table's end, so strcmp stays in the buffer even when
    // the last name is unterminated.
    if (std::strcmp(nameTable.c_str() + s.sh_name, kVersionSection) != 0) continue;
    // Only the first section with this name is examined; if it is oversized, short or unparsable,
    // the search stops with the "no version record" message.
    if (s.sh_size > kMaxSection) break;
    std::string text(s.sh_size, '\0');
    if (!ReadAt(in, s.sh_offset, text.data(), text.size())) break;
    // The text ends at its first NUL, so padding at the end of the section does not reach the
    // parser.
    text.resize(std::strlen(text.c_str()));
    if (auto record = ParseVersionRecord(text)) return record;
    break;
  }
  return Fail(message, path + " has no version record");
}

}  // namespace plat::com
