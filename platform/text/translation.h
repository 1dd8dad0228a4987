// The texts a person reads on screen, in the user's language: the Korean texts are the message ids
// of the "palum" catalogs (gettext), looked up in the messages locale that the environment names.
#pragma once

#include <string>

#include "platform/text/korean_texts.h"

namespace plat::text {

// Whether a person reads the text on screen (a list header, a dialog's label, a message box);
// the others travel as event texts, reports or registry data and stay Korean byte for byte.
bool IsShownOnScreen(KoreanText id);

// An on-screen text in the language of the messages locale that the environment names (LC_ALL,
// LC_MESSAGES, LANG, and LANGUAGE for a list of languages), as UTF-8: the catalog's translation,
// else the Korean text. Any other text comes back Korean. The pointer stays valid for the process.
const char* ShownUtf8(KoreanText id);

// The catalogs of an installation: PREFIX/share/locale for a library or program anywhere under
// PREFIX (PREFIX/lib/x86_64-linux-gnu/libpalum-platform.so, PREFIX/bin/palum-host); empty when no
// folder above the module holds them.
std::string CatalogFolderBeside(const std::string& modulePath);

}  // namespace plat::text
