// Every Korean text the system shows or registers, kept once as UTF-8 in korean_texts.cpp.
// Korean() hands them out in the system code page, converted once per code page and kept; the
// texts a person reads on screen are also handed out in the user's language (translation.h).
#pragma once

#include <cstdint>

namespace plat::text {

enum class KoreanText {
  ChooseDownloadFolder,    // "다운로드할 폴더를 지정해 주세요."
  TooManyFiles,            // "%d 개 이상 파일을 추가할 수 없습니다."
  TotalSizeExceeded,       // "전체 크기가 %s Bytes 를 초과하였습니다."
  TotalSizeCannotExceed,   // "전체 크기가 %s 를 초과할 수 없습니다."
  FilterAllFiles,          // "전체파일"
  FilterImages,            // "이미지"
  FileListFetchFailed,     // "파일리스트 가져오기 실패"
  ParametersMissing,       // "파라미터 정보가 존재하지 않습니다."
  FileOpenFailed,          // "파일 열기를 실패했습니다.(%d)"
  FileReadFailed,          // "파일 읽기 실패(%d)"
  DuplicateCheckCaption,   // "중복확인"
  OverwriteQuestion,       // "폴더에 이미 '%s' 파일이 존재합니다. 덮어쓰시겠습니까?"
  ColumnFileName,          // "파일명"
  ColumnFileSize,          // "파일크기(Bytes)"
  ShellIconFailed,         // "쉘 아이콘 가져오기 실패"
  UploadDialogCaption,     // "파일 업로드"
  ProgressGroup,           // "진행상태"
  LabelFileName,           // "파일이름 :"
  LabelReceivedSize,       // "받은크기 :"
  LabelTransferRate,       // "전송속도 :"
  LabelElapsedTime,        // "진행시간 :"
  LabelRemainingTime,      // "남은시간 :"
  LabelProgressRate,       // "진행율 :"
  LabelMessage,            // "메시지 :"
  PreparingTransfer,       // "파일 전송 준비 중..."
  StopTransfer,            // "전송중지"
  ConnectingHttp,          // "서버에 접속 중...(HTTP)"
  ConnectingFtp,           // "서버에 접속 중...(FTP)"
  RetryWaiting,            // "재시도 대기 중...(%d/%d) %s"
  TypeLibraryName,         // "Palum 1.0 형식 라이브러리"
  Count
};

// The text in the system code page; the pointer stays valid for the life of the process.
const char* Korean(KoreanText id);
// The text in the given code page.
const char* Korean(KoreanText id, uint32_t codePage);
// The text as UTF-8, as kept in the source.
const char* KoreanUtf8(KoreanText id);

}  // namespace plat::text
