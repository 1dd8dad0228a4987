// The library's version record, in a section of its own so that tools read it from the file.
// The original file-name fields carry the Linux file name; the string table is Korean, code page
// 949.
namespace {

__attribute__((used, section(".palum_version"))) const char kVersionRecord[] =
    "FileVersion=1.0.1.30\n"
    "ProductVersion=1.0.1.30\n"
    "Translation=0412 949\n"
    "[041203b5]\n"
    "CompanyName=Palum\n"
    "FileDescription=Palum file-transfer control\n"
    "FileVersion=1, 0, 1, 30\n"
    "InternalName=Palum.so\n"
    "LegalCopyright=Copyright (C) Palum\n"
    "OriginalFilename=Palum.so\n"
    "ProductName=Palum\n"
    "ProductVersion=1, 0, 1, 30\n";

}  // namespace
