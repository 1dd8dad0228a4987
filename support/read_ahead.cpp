// The read-ahead buffer of the upload loops.
#include "support/read_ahead.h"

#include <algorithm>

namespace palum {

ReadAhead::Piece ReadAhead::Next(size_t step, uint64_t limit, const Reader& read) {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // With capacity 65536, limit 10000 and step 4096, one read fetches 10000 bytes, which are
    // handed out as 4096, 4096 and 1808.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity_, limit));
    if (want == 0) return {nullptr, 0};
    if (buffer_.empty()) buffer_.resize(capacity_);
    const int64_t got = read(buffer_.data(), want);
    if (got <= 0) return {nullptr, got};
    // Clamping to want keeps end_ inside the buffer even if the reader reports more than it was
    // asked for.
    end_ = static_cast<size_t>(std::min<int64_t>(got, static_cast<int64_t>(want)));
  }
  const size_t n = std::min(step, end_ - begin_);
  const char* data = buffer_.data() + begin_;
  begin_ += n;
  return {data, static_cast<int64_t>(n)};
}

}  // namespace palum
