#include "cmdline/column_aligner.h"

#include <gtest/gtest.h>

namespace {

TEST(ColumnAligner, PadsEachBlockToItsWidestCellPlusTwo) {
  struct Case {
    const char* text;
    const char* aligned;
  };
  const Case cases[] = {
      {"a\tx\nbbb\ty\n", "a    x\nbbb  y\n"},
      // A line without a tab ends the block; the next block has its own width.
      {"a\tx\nno tab here\nbbbb\ty\n", "a  x\nno tab here\nbbbb  y\n"},
      // A cell before an empty last cell still gets its padding.
      {"ab\t\nc\t\n", "ab  \nc   \n"},
      // Each column is aligned over the lines that have a cell in it.
      {"a\tbb\tc\naaa\tb\td\n", "a    bb  c\naaa  b   d\n"},
      {"a\tb\tc\nx\ty\np\tqq\tr\n", "a  b  c\nx  y\np  qq  r\n"},
      // Widths count characters, not bytes.
      {"\xC3\xA9\tx\nab\ty\n", "\xC3\xA9   x\nab  y\n"},
      {"a\tb", "a  b"},
      {"", ""},
      {"\n\n", "\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(cmdline::alignColumns(c.text), c.aligned) << c.text;
}

}  // namespace
