// A file read in large pieces and handed out in the small steps of a transfer loop: one read call
// serves many steps, while each step still sees the bytes it asked for, in order. Leans only on
// the read it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace palum {

class ReadAhead {
 public:
  // Reads up to n bytes into `into`: the count, 0 at the end of the file, negative on failure.
  using Reader = std::function<int64_t(void* into, size_t n)>;

  explicit ReadAhead(size_t capacity) : capacity_(capacity) {}

  // The next bytes of the file, at most step of them. When none is buffered, one read of at most
  // limit bytes (what the file still owes the transfer, so nothing past it is read) fills the
  // buffer first. The count is 0 at the end of the file (or when limit is 0) and negative when
  // the read failed; the bytes stay valid until the next call.
  struct Piece {
    const char* data;
    int64_t size;
  };
  Piece Next(size_t step, uint64_t limit, const Reader& read);
  // Forgets what is buffered (a new file, or a seek) and gives the memory back.
  void Clear() {
    begin_ = end_ = 0;
    buffer_ = {};
  }
  size_t Buffered() const { return end_ - begin_; }

 private:
  const size_t capacity_;
  std::vector<char> buffer_;  // allocated at the first read
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace palum
