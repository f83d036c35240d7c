/*
 * These tests check decideWay, the pure choice of how an outfile is written, against a table of
 * facts. Each row starts from default facts or from one of two baselines: an existing replaceable
 * regular file, or an absent path in a usable folder. It then changes only the fields that make
 * the case differ, through with(). The loop compares the chosen way by name, so a mismatch prints
 * readable words. It also checks the error number and that every decision gives a reason.
 */
#include "transfer/outfile/way.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace {

// The facts of an existing regular file that can be replaced; each row changes
// what makes it differ.
OutfileFacts replaceable() {
  // Together these facts lead to kReplace. The rows below either flip one of them or add another,
  // such as a mount root or an append-only folder, to reach a different way.
  OutfileFacts facts;
  facts.type = S_IFREG;
  facts.openedType = S_IFREG;
  facts.links = 1;
  facts.folderHoldsFile = true;
  facts.mayNameUnnamedFiles = true;
  facts.metadataCarriable = true;
  return facts;
}

// The facts of a path where nothing is yet, in a folder that takes a new name.
OutfileFacts fresh() {
  // ENOENT from both the lookup and the open marks a path where nothing exists yet. The table
  // turns this into kCreate unless a row adds a folder, name or link problem.
  OutfileFacts facts;
  facts.lookupError = ENOENT;
  facts.openError = ENOENT;
  facts.mayNameUnnamedFiles = true;
  return facts;
}

// Takes the facts by value, so each row edits its own copy and can be written as a single
// expression inside the array.
template <class Change>
OutfileFacts with(OutfileFacts facts, Change change) {
  change(facts);
  return facts;
}

// One case: a label shown through SCOPED_TRACE, the input facts, and the expected way and error.
// The error stays 0 for every way except kRefused, and one refusal row also expects 0.
struct Row {
  std::string outfile;
  OutfileFacts facts;
  Way way;
  int error = 0;  // for a refusal, the error of its line
};

// Maps each Way to a word so that EXPECT_EQ on two strings prints the chosen and expected ways
// rather than bare enumerator values. The return after the switch covers a value outside the
// enumerators.
std::string nameOf(Way way) {
  switch (way) {
    case Way::kRefused:
      return "refused";
    case Way::kOwnDescriptor:
      return "own descriptor";
    case Way::kSpecialFile:
      return "special file";
    case Way::kInPlace:
      return "in place";
    case Way::kReplace:
      return "replace";
    case Way::kCreate:
      return "create";
  }
  return "?";
}

}  // namespace

// One row per line of the table "How the way is chosen" in docs/robustness.md.
TEST(Way, DecidedFromTheFactsAsTheTableSays) {
  const Row rows[] = {
      {"own descriptor, open for writing",
       with(OutfileFacts{}, [](OutfileFacts& f) { f.ownDescriptor = f.descriptorWritable = true; }),
       Way::kOwnDescriptor},
      {"own descriptor, not open for writing",
       with(OutfileFacts{}, [](OutfileFacts& f) { f.ownDescriptor = true; }), Way::kRefused, EBADF},
      {"empty path", with(OutfileFacts{}, [](OutfileFacts& f) { f.emptyPath = true; }),
       Way::kRefused, ENOENT},
      {"path that cannot be looked up",
       with(OutfileFacts{}, [](OutfileFacts& f) { f.lookupError = ENOTDIR; }), Way::kRefused,
       ENOTDIR},
      {"directory", with(OutfileFacts{}, [](OutfileFacts& f) { f.type = S_IFDIR; }), Way::kRefused,
       EISDIR},
      {"socket in a folder", with(OutfileFacts{}, [](OutfileFacts& f) { f.type = S_IFSOCK; }),
       Way::kRefused, ENXIO},
      {"FIFO without a reader",
       with(OutfileFacts{},
            [](OutfileFacts& f) {
              // ENXIO is what a FIFO without a reader gives to a non-blocking open for writing.
              // This row expects it to still lead to kSpecialFile, whereas EACCES in the next row
              // refuses.
              f.type = S_IFIFO;
              f.openError = ENXIO;
            }),
       Way::kSpecialFile},
      {"FIFO the kernel refuses",
       with(OutfileFacts{},
            [](OutfileFacts& f) {
              f.type = S_IFIFO;
              f.openError = EACCES;
            }),
       Way::kRefused, EACCES},
      {"terminal or device", with(OutfileFacts{}, [](OutfileFacts& f) { f.type = S_IFBLK; }),
       Way::kSpecialFile},
      {"device not writable",
       with(OutfileFacts{},
            [](OutfileFacts& f) {
              f.type = S_IFCHR;
              f.openError = EACCES;
            }),
       Way::kRefused, EACCES},
      {"regular file the kernel refuses",
       with(replaceable(), [](OutfileFacts& f) { f.openError = ETXTBSY; }), Way::kRefused, ETXTBSY},
      {"regular file swapped for a FIFO",
       with(replaceable(), [](OutfileFacts& f) { f.openedType = S_IFIFO; }), Way::kSpecialFile},
      {"more than one hard link", with(replaceable(), [](OutfileFacts& f) { f.links = 2; }),
       Way::kInPlace},
      {"mount point", with(replaceable(), [](OutfileFacts& f) { f.mountRoot = true; }),
       Way::kInPlace},
      {"no folder known to hold the file",
       with(replaceable(), [](OutfileFacts& f) { f.folderHoldsFile = false; }), Way::kInPlace},
      {"final folder that cannot be opened",
       with(replaceable(), [](OutfileFacts& f) { f.folderError = EACCES; }), Way::kInPlace},
      {"folder the process cannot add a name to",
       with(replaceable(), [](OutfileFacts& f) { f.addNameError = EACCES; }), Way::kInPlace},
      {"append-only folder", with(replaceable(), [](OutfileFacts& f) { f.mayBeAppendOnly = true; }),
       Way::kInPlace},
      {"metadata the process cannot give a new file",
       with(replaceable(), [](OutfileFacts& f) { f.metadataCarriable = false; }), Way::kInPlace},
      {"regular file otherwise", replaceable(), Way::kReplace},
      {"new file, a link on the way refused",
       with(fresh(), [](OutfileFacts& f) { f.openError = ELOOP; }), Way::kRefused, ELOOP},
      {"new file, no folder", with(fresh(), [](OutfileFacts& f) { f.folderError = ENOENT; }),
       Way::kRefused, ENOENT},
      {"new file, a name ending in a slash",
       with(fresh(), [](OutfileFacts& f) { f.nameEmpty = true; }), Way::kRefused, EISDIR},
      {"new file, a folder the process cannot add a name to",
       with(fresh(), [](OutfileFacts& f) { f.addNameError = EACCES; }), Way::kRefused, EACCES},
      {"new file, append-only folder, no way to name an unnamed file",
       with(fresh(),
            [](OutfileFacts& f) {
              // Append-only alone still creates, as the next row shows. Only when there is also no
              // way to name an unnamed file is the path refused, and that refusal carries error 0.
              f.mayBeAppendOnly = true;
              f.mayNameUnnamedFiles = false;
            }),
       Way::kRefused, 0},
      {"new file, append-only folder",
       with(fresh(), [](OutfileFacts& f) { f.mayBeAppendOnly = true; }), Way::kCreate},
      {"new file otherwise", fresh(), Way::kCreate},
  };
  // Every row is checked for its way, its error and a non-empty reason, so a new row whose
  // decision lacks a reason fails too.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.outfile);
    const Decision decision = decideWay(row.facts);
    EXPECT_EQ(nameOf(decision.way), nameOf(row.way));
    EXPECT_EQ(decision.error, row.error);
    EXPECT_FALSE(decision.reason.empty());
  }
}
