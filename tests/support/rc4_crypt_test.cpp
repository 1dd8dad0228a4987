// RC4: the published vectors, the round trip and the default key.

#include <gtest/gtest.h>

#include <string>

#include "support/rc4_crypt.h"

namespace palum {
namespace {

// Upper-case hex with spaces between bytes, the form of the expected ciphers.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Rc4Crypt, GivesThePublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"Key", "Plaintext", "BB F3 16 E8 D9 40 AF 0A D3"},
      {"Wiki", "pedia", "10 21 BF 04 20"},
      {"Secret", "Attack at dawn", "45 A0 1F 64 5F C3 5B 38 35 52 54 4B 9B F5"},
  };
  for (const auto& c : cases) {
    // The string form and the in-place buffer form must both give the expected cipher.
    EXPECT_EQ(Hex(Rc4Crypt(c.plain, c.key)), c.cipher) << c.key;
    std::string inPlace = c.plain;
    Rc4Crypt(reinterpret_cast<unsigned char*>(inPlace.data()), inPlace.size(), c.key,
             std::string(c.key).size());
    EXPECT_EQ(Hex(inPlace), c.cipher) << c.key;
  }
}

TEST(Rc4Crypt, AppliedTwiceGivesTheInput) {
  std::string data;
  // i * 7 wraps when cast to char, and 7 shares no factor with 256, so the 1000 bytes include
  // every byte value, zeros among them.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  const std::string key = "qzkw481mvb$#tarop57fxwne@904#";
  const std::string once = Rc4Crypt(data, key);
  EXPECT_NE(once, data);
  // RC4 XORs the data with a keystream fixed by the key, so applying it twice with one key
  // restores the input.
  EXPECT_EQ(Rc4Crypt(once, key), data);
}

TEST(Rc4Crypt, KeyLengthZeroUsesTheDefaultKey) {
  std::string a = "[FTP]\nservip=x\n";
  // A key length of 0 ignores the key text and uses the built-in default key; the next lines
  // compare this with that key given outright and with the string form given an empty key.
  Rc4Crypt(reinterpret_cast<unsigned char*>(a.data()), a.size(), "ignored", 0);
  EXPECT_EQ(a, Rc4Crypt("[FTP]\nservip=x\n", "mirodaltesk"));
  EXPECT_EQ(Rc4Crypt("[FTP]\nservip=x\n", ""), a);
}

}  // namespace
}  // namespace palum
