// Applies a registry script to HKEY_CLASSES_ROOT. A script is text of this shape:
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {GUID} = s 'Class name'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// A key line is [NoRemove | ForceRemove] NAME [= s 'default'], optionally followed by a braced
// block of subkeys and "val NAME = s 'text'" values. Names are bare words or quoted; inside
// quotes '' stands for one quote. %NAME% in a name or text is replaced from the replacement table
// (%% is one percent sign) after the script is read, so a replacement may hold any character.
//
// Registration creates every key and value, deleting a ForceRemove key with its subtree first.
// Unregistration deletes a ForceRemove key with its subtree; a plain key loses its scripted
// subkeys and goes when nothing but its own values remains; a NoRemove key stays.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace plat::registry {

using Replacements = std::map<std::string, std::string>;

enum class ScriptMode { Register, Unregister };

// Checks the script and applies it to the tree. kInvalidParameter with a message naming the line
// for a malformed script or an unknown replacement; the tree is unchanged then.
Status ApplyScript(std::string_view script, const Replacements& replacements, ScriptMode mode,
                   Tree& tree);

// The same as one locked update of the store.
Status ApplyScript(std::string_view script, const Replacements& replacements, ScriptMode mode,
                   Store& store);

}  // namespace plat::registry
