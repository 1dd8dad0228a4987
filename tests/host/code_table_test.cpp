// The reference page for page authors lists the table of codes exactly as the system holds it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/event_explain.h"
#include "tests/fixtures/scratch_dir.h"

namespace palum::host {
namespace {

TEST(CodeTable, TheReferencePageListsEveryCodeAsTheSystemHoldsIt) {
  const char* source = std::getenv("PALUM_SOURCE_DIR");
  const std::string doc =
      palum::testing::ScratchDir::Slurp(std::string(source ? source : "../..") + "/docs/reference.md");
  const std::string begin = "<!-- codes begin -->\n", end = "<!-- codes end -->";
  const size_t from = doc.find(begin);
  ASSERT_NE(from, std::string::npos) << "docs/reference.md has no table of codes";
  const size_t to = doc.find(end, from);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(doc.substr(from + begin.size(), to - from - begin.size()), CodeTableMarkdown())
      << "write the output of palum-host --codes between the markers of docs/reference.md";
}

}  // namespace
}  // namespace palum::host
