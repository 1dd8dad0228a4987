// On-screen texts through gettext, in the messages locale that the environment names whatever
// locale the program itself runs in. The catalogs are found where PALUM_LOCALEDIR says, beside an
// installed library, in the installation's locale folder, or in the build tree.
#include <dlfcn.h>
#include <libintl.h>
#include <locale.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/text/translation.h"

#ifndef PALUM_INSTALL_LOCALEDIR
#define PALUM_INSTALL_LOCALEDIR ""
#endif
#ifndef PALUM_BUILD_LOCALEDIR
#define PALUM_BUILD_LOCALEDIR ""
#endif

namespace plat::text {

namespace {

constexpr const char* kDomain = "palum";

// A folder holds catalogs when the English one is there: every catalog comes with it.
bool HoldsCatalogs(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() &&
         std::filesystem::is_regular_file(folder + "/en/LC_MESSAGES/palum.mo", ec);
}

const char* ThisModule() {
  Dl_info info{};
  return dladdr(reinterpret_cast<const void*>(&HoldsCatalogs), &info) && info.dli_fname
             ? info.dli_fname
             : "";
}

std::string CatalogFolder() {
  if (const char* chosen = std::getenv("PALUM_LOCALEDIR"); chosen && HoldsCatalogs(chosen))
    return chosen;
  if (std::string beside = CatalogFolderBeside(ThisModule()); !beside.empty()) return beside;
  for (const char* folder : {PALUM_INSTALL_LOCALEDIR, PALUM_BUILD_LOCALEDIR})
    if (HoldsCatalogs(folder)) return folder;
  return {};
}

void BindCatalogs() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string folder = CatalogFolder();
    if (!folder.empty()) bindtextdomain(kDomain, folder.c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
  });
}

// The messages locale the environment names now; null when it names none that is installed.
// Locales are kept for the process (a program meets few), since a lookup may still use one.
locale_t EnvironmentMessagesLocale() {
  std::string key;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    key += value ? value : "";
    key += '\n';
  }
  static std::mutex mutex;
  static auto* locales = new std::map<std::string, locale_t>;
  std::lock_guard lock(mutex);
  auto found = locales->find(key);
  if (found != locales->end()) return found->second;
  // A process that keeps changing its environment gets the source texts past this many.
  if (locales->size() >= 64) return static_cast<locale_t>(0);
  locale_t made = newlocale(LC_MESSAGES_MASK, "", static_cast<locale_t>(0));
  locales->emplace(key, made);
  return made;
}

}  // namespace

std::string CatalogFolderBeside(const std::string& modulePath) {
  std::error_code ec;
  const auto module = std::filesystem::weakly_canonical(modulePath, ec);
  if (ec || modulePath.empty()) return {};
  // Up from the module's folder, short of the root: PREFIX/lib/ARCH/x or PREFIX/bin/x.
  for (auto dir = module.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    const std::string candidate = (dir / "share" / "locale").string();
    if (HoldsCatalogs(candidate)) return candidate;
  }
  return {};
}

const char* ShownUtf8(KoreanText id) {
  const char* korean = KoreanUtf8(id);
  if (!IsShownOnScreen(id) || !*korean) return korean;
  BindCatalogs();
  locale_t messages = EnvironmentMessagesLocale();
  if (messages == static_cast<locale_t>(0)) return korean;
  // The lookup reads the calling thread's locale: set for it alone, then put back.
  locale_t previous = uselocale(messages);
  const char* shown = dgettext(kDomain, korean);
  uselocale(previous);
  return shown ? shown : korean;
}

bool IsShownOnScreen(KoreanText id) {
  switch (id) {
    case KoreanText::ChooseDownloadFolder:
    case KoreanText::FilterAllFiles:
    case KoreanText::FilterImages:
    case KoreanText::DuplicateCheckCaption:
    case KoreanText::OverwriteQuestion:
    case KoreanText::ColumnFileName:
    case KoreanText::ColumnFileSize:
    case KoreanText::ShellIconFailed:
    case KoreanText::UploadDialogCaption:
    case KoreanText::ProgressGroup:
    case KoreanText::LabelFileName:
    case KoreanText::LabelReceivedSize:
    case KoreanText::LabelTransferRate:
    case KoreanText::LabelElapsedTime:
    case KoreanText::LabelRemainingTime:
    case KoreanText::LabelProgressRate:
    case KoreanText::LabelMessage:
    case KoreanText::PreparingTransfer:
    case KoreanText::StopTransfer:
    case KoreanText::ConnectingHttp:
    case KoreanText::ConnectingFtp:
    case KoreanText::RetryWaiting:
      return true;
    default:
      // Event texts, reports and the type library's name: pages and sites rely on them as they
      // are.
      return false;
  }
}

}  // namespace plat::text
