/*
 * Aligns tab-separated text into columns. Lines are split into cells at tabs. Consecutive lines
 * that all have a padded cell in a column form a block that shares one width: the widest cell
 * there plus two blanks. Within each block the next column is sized recursively. The last cell of
 * a line is never padded.
 */
#include "cmdline/column_aligner.h"

#include <algorithm>
#include <vector>

namespace cmdline {
namespace {

constexpr std::size_t kMinimumCellWidth = 1;
constexpr std::size_t kPadding = 2;

struct Cell {
  std::string_view text;
  std::size_t width;
};

// A line's cells are the tab-ended ones followed by the rest of the line.
struct Line {
  std::size_t firstCell;
  std::size_t cellCount;
};

std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Width counts UTF-8 lead bytes, so "é" (two bytes) counts as 1.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a UTF-8 continuation byte
  }));
}

class Aligner {
 public:
  explicit Aligner(std::string_view text) {
    std::size_t cellStart = 0;
    std::size_t lineFirstCell = 0;
    // The loop runs through i == text.size() so the final line is closed even without a trailing
    // newline. A text ending in "\n" therefore ends with one empty line.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      const bool lineEnds = i == text.size() || text[i] == '\n';
      if (!lineEnds && text[i] != '\t') continue;
      const std::string_view cell = text.substr(cellStart, i - cellStart);
      cells_.push_back({cell, characterCount(cell)});
      cellStart = i + 1;
      if (lineEnds) {
        lines_.push_back({lineFirstCell, cells_.size() - lineFirstCell});
        lineFirstCell = cells_.size();
      }
    }
  }

  std::string run() {
    format(0, lines_.size());
    return std::move(out_);
  }

 private:
  bool hasColumn(std::size_t line, std::size_t column) const {
    // cellCount includes the final, unpadded cell, so a column is padded only when a cell follows
    // it: "a\tb" has two cells, and only column 0 counts.
    return column + 1 < lines_[line].cellCount;
  }

  // Writes lines [begin, end), whose cells left of widths_.size() are already
  // sized, after sizing the blocks of the next column.
  void format(std::size_t begin, std::size_t end) {
    const std::size_t column = widths_.size();
    std::size_t written = begin;
    std::size_t line = begin;
    while (line < end) {
      if (!hasColumn(line, column)) {
        ++line;
        continue;
      }
      writeLines(written, line);
      const std::size_t blockBegin = line;
      // For cells "ab" and "abc" in one block, the width is max(1, 2+2, 3+2) = 5, so "ab" gets
      // three blanks and "abc" two.
      std::size_t width = kMinimumCellWidth;
      for (; line < end && hasColumn(line, column); ++line) {
        width = std::max(width, cells_[lines_[line].firstCell + column].width + kPadding);
      }
      widths_.push_back(width);
      format(blockBegin, line);
      widths_.pop_back();
      written = line;
    }
    writeLines(written, end);
  }

  void writeLines(std::size_t begin, std::size_t end) {
    for (std::size_t line = begin; line < end; ++line) {
      for (std::size_t j = 0; j < lines_[line].cellCount; ++j) {
        const Cell& cell = cells_[lines_[line].firstCell + j];
        out_ += cell.text;
        // Only the columns sized by enclosing format calls are padded. Cells to their right are
        // written as they stand.
        if (j < widths_.size()) out_.append(widths_[j] - cell.width, ' ');
      }
      // A newline goes only between lines, so the output has as many line breaks as the input.
      if (line + 1 < lines_.size()) out_ += '\n';
    }
  }

  std::vector<Cell> cells_;
  std::vector<Line> lines_;
  std::vector<std::size_t> widths_;
  std::string out_;
};

}  // namespace

std::string alignColumns(std::string_view text) {
  return Aligner(text).run();
}

}  // namespace cmdline
