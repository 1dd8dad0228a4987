// The registry script of PalumCtl, kept as text: its ProgIDs, its class key and what
// unregistration leaves in place (the CLSID root).
#include "com/registry_script.h"

namespace palum {

namespace {
constexpr std::string_view kScript = R"rgs(HKCR
{
  Palum.PalumCtl.1 = s 'PalumCtl Class'
  {
    CLSID = s '{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}'
  }
  Palum.PalumCtl = s 'PalumCtl Class'
  {
    CLSID = s '{5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60}'
    CurVer = s 'Palum.PalumCtl.1'
  }
  NoRemove CLSID
  {
    ForceRemove {5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60} = s 'PalumCtl Class'
    {
      ProgID = s 'Palum.PalumCtl.1'
      VersionIndependentProgID = s 'Palum.PalumCtl'
      ForceRemove 'Programmable'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      val AppID = s '%APPID%'
      ForceRemove 'Control'
      ForceRemove 'ToolboxBitmap32' = s '%MODULE%, 102'
      'MiscStatus' = s '0'
      {
        '1' = s '%OLEMISC%'
      }
      'TypeLib' = s '{A3F19D08-7B4E-4C25-9E61-2D8C05B7F4A9}'
      'Version' = s '1.0'
    }
  }
}
)rgs";
}  // namespace

std::string_view PalumCtlRegistryScript() { return kScript; }

}  // namespace palum
