// What each page origin may do: whether it may connect at all (the user's answer, remembered,
// or the operator's word), whether it may name local files (trusted for paths), and which folders
// downloads may be written to. The user's answers live in a small text file under the XDG config
// folder, one section per origin:
//
//   [https://intranet.example]
//   allow = always            (or never)
//   trust-paths = yes         (only an operator writes this)
//   save-folder = /home/me/Downloads
//
// A file that cannot be read as such is reported and never overwritten.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace palum::agent {

struct OriginRules {
  std::optional<bool> allowed;  // nullopt: the user has not answered
  bool trustPaths = false;
  std::vector<std::string> saveFolders;  // absolute paths, no trailing '/'
};

// The config file's contents: origin -> rules, in canonical origin form.
struct AgentConfig {
  std::map<std::string, OriginRules> origins;

  // nullopt with "line N: why" in *error when the text is malformed.
  static std::optional<AgentConfig> Parse(std::string_view text, std::string* error);
  std::string Serialize() const;
};

// The longest config file the agent reads.
inline constexpr size_t kMaxConfigBytes = 1024 * 1024;

// Reads the file; a missing file is an empty config. nullopt with a reason when it cannot be read
// or is malformed.
std::optional<AgentConfig> LoadConfig(const std::string& path, std::string* error);
// Reads the file under a lock, lets `change` alter it, and writes it back whole (a new file
// renamed into place), so the agent and its page processes never lose each other's answers.
// False with a reason, the file untouched, when it is malformed or cannot be written.
bool UpdateConfig(const std::string& path, const std::function<void(AgentConfig&)>& change,
                  std::string* error);

enum class OriginDecision { Allow, Deny, Ask };

// The operator's word, from the command line: it overrides the user's answers.
struct OperatorRules {
  std::set<std::string> allow;
  std::set<std::string> trustPaths;
  std::map<std::string, std::vector<std::string>> saveFolders;
};

class OriginPolicy {
 public:
  OriginPolicy(OperatorRules rules, std::string configPath)
      : rules_(std::move(rules)), configPath_(std::move(configPath)) {}

  const std::string& ConfigPath() const { return configPath_; }
  const OperatorRules& Operator() const { return rules_; }

  // The file is read at every question, so an answer given in one process holds in the others.
  OriginDecision Decide(const std::string& origin) const;
  bool TrustsPaths(const std::string& origin) const;
  // The operator's folders first, then those the user picked.
  std::vector<std::string> SaveFolders(const std::string& origin) const;

  bool RememberAnswer(const std::string& origin, bool allowed, std::string* error) const;
  bool RememberSaveFolder(const std::string& origin, const std::string& folder, std::string* error) const;

 private:
  OriginRules FileRules(const std::string& origin) const;

  OperatorRules rules_;
  std::string configPath_;
};

// The folder a page's text selects among the allowed ones: one whose full path or whose last
// component equals the text (a trailing '/' aside). nullopt when the text names none.
std::optional<std::string> SelectSaveFolder(const std::vector<std::string>& allowed, std::string_view text);
// What a page is told of a folder: its last component.
std::string FolderName(std::string_view folder);
// An absolute path without trailing '/', or nullopt when the text is not absolute or holds a
// "." or ".." component or a NUL.
std::optional<std::string> CleanFolder(std::string_view text);

}  // namespace palum::agent
