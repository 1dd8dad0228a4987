// CHttpUrlAnalyzerT: splits a URL into scheme, host, port, path, query and fragment as (offset,
// length) pairs into the analysed text, walking it character by character in a code page.
#pragma once

#include <cstdint>

namespace Dovik {

class CHttpUrlAnalyzerT {
 public:
  struct Part {
    uint32_t offset = 0;
    uint32_t length = 0;
  };

  // Never fails on content; the query keeps its "?", the fragment its "#".
  void Analyze(const char* url, uint32_t codePage = 0);

  Part Scheme() const { return scheme_; }
  Part Host() const { return host_; }
  Part Port() const { return port_; }
  Part Path() const { return path_; }
  Part Query() const { return query_; }
  Part Fragment() const { return fragment_; }

 private:
  Part scheme_, host_, port_, path_, query_, fragment_;
};

}  // namespace Dovik
