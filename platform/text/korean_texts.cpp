// The system's Korean texts, kept once as UTF-8, handed out in the requested code page.
// Leans on codepage.h; converted copies live until the process ends so pointers stay valid.

#include "platform/text/korean_texts.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/text/codepage.h"

namespace plat::text {

namespace {

// Used as an index into kUtf8Texts, so each string must sit at the position of its KoreanText
// enumerator.
constexpr size_t kTextCount = static_cast<size_t>(KoreanText::Count);

constexpr std::array<const char*, kTextCount> kUtf8Texts = {
    "다운로드할 폴더를 지정해 주세요.",
    "%d 개 이상 파일을 추가할 수 없습니다.",
    "전체 크기가 %s Bytes 를 초과하였습니다.",
    "전체 크기가 %s 를 초과할 수 없습니다.",
    "전체파일",
    "이미지",
    "파일리스트 가져오기 실패",
    "파라미터 정보가 존재하지 않습니다.",
    "파일 열기를 실패했습니다.(%d)",
    "파일 읽기 실패(%d)",
    "중복확인",
    "폴더에 이미 '%s' 파일이 존재합니다. 덮어쓰시겠습니까?",
    "파일명",
    "파일크기(Bytes)",
    "쉘 아이콘 가져오기 실패",
    "파일 업로드",
    "진행상태",
    "파일이름 :",
    "받은크기 :",
    "전송속도 :",
    "진행시간 :",
    "남은시간 :",
    "진행율 :",
    "메시지 :",
    "파일 전송 준비 중...",
    "전송중지",
    "서버에 접속 중...(HTTP)",
    "서버에 접속 중...(FTP)",
    "재시도 대기 중...(%d/%d) %s",
    "Palum 1.0 형식 라이브러리",
};

using TextSet = std::array<std::string, kTextCount>;

// Guards the map of converted sets: Korean() looks up or fills a set only while holding it.
std::mutex g_mutex;
// Allocated and never freed, so the map and its strings outlive static destruction and every
// pointer Korean() hands out stays valid until the process ends.
std::map<uint32_t, std::unique_ptr<TextSet>>& ConvertedSets() {
  static auto* sets = new std::map<uint32_t, std::unique_ptr<TextSet>>();
  return *sets;
}

}  // namespace

// An id at or past Count gives "" instead of reading past the array.
const char* KoreanUtf8(KoreanText id) {
  size_t index = static_cast<size_t>(id);
  return index < kTextCount ? kUtf8Texts[index] : "";
}

const char* Korean(KoreanText id, uint32_t codePage) {
  size_t index = static_cast<size_t>(id);
  if (index >= kTextCount) return "";
  // UTF-8 needs no conversion or lock: the source literal is returned as it stands.
  if (codePage == kCodePageUtf8) return kUtf8Texts[index];
  std::lock_guard<std::mutex> lock(g_mutex);
  // operator[] adds an empty entry for a code page seen for the first time; the first call
  // converts all texts at once, so later calls for that code page only look up.
  auto& set = ConvertedSets()[codePage];
  if (!set) {
    set = std::make_unique<TextSet>();
    for (size_t i = 0; i < kTextCount; ++i) (*set)[i] = FromUtf8(kUtf8Texts[i], codePage);
  }
  // A set is never changed or erased once filled, so this pointer stays valid after the lock is
  // released.
  return (*set)[index].c_str();
}

// SystemCodePage() is asked on every call, so after SetSystemCodePage the texts come from the
// other code page's set.
const char* Korean(KoreanText id) { return Korean(id, SystemCodePage()); }

}  // namespace plat::text
