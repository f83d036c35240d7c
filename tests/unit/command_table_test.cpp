/*
 * Tests the command table from buildCommandTable by running it in-process. Each case gives an
 * argument vector and checks standard output, error output, exit status, and the single operation
 * call the table makes, if any. The operations are replaced by recorders that log their name and
 * arguments and return a chosen success value. The expected help pages are built line by line from
 * constants. A final test changes argument zero to show where the program name in help text comes
 * from.
 */
#include "command_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/memory_stream.h"
#include "cmdline/run.h"

namespace {

// Ends every line, the last one included, with a line feed; an empty list gives an empty string.
std::string lines(std::initializer_list<std::string_view> all) {
  std::string text;
  for (std::string_view line : all) text.append(line).append("\n");
  return text;
}

// The top-level help page. The table's commands have no usage text, so each row is just the name
// padded to the widest name plus two; the help row comes from the layer.
const std::string kAppHelp = lines({
    "NAME:",
    "   zelt-cli - Universal Command Line Interface for Zelt",
    "",
    "USAGE:",
    "   zelt-cli [global options] command [command options] [arguments...]",
    "   ",
    "VERSION:",
    "   0.0.0",
    "   ",
    "COMMANDS:",
    "     list-objects   ",
    "     put-object     ",
    "     get-object     ",
    "     delete-object  ",
    "     help, h        Shows a list of commands or help for one command",
    "",
    "GLOBAL OPTIONS:",
    "   --help, -h     show help",
    "   --version, -v  print the version",
    "   ",
});

// Printed for an empty command word. It lists the same commands as the top-level page, but the
// flags sit under OPTIONS and the usage line has no "[global options]".
const std::string kSubcommandHelp = lines({
    "NAME:",
    "   zelt-cli - Universal Command Line Interface for Zelt",
    "",
    "USAGE:",
    "   zelt-cli command [command options] [arguments...]",
    "",
    "COMMANDS:",
    "     list-objects   ",
    "     put-object     ",
    "     get-object     ",
    "     delete-object  ",
    "     help, h        Shows a list of commands or help for one command",
    "",
    "OPTIONS:",
    "   --help, -h     show help",
    "   --version, -v  print the version",
    "   ",
});

// Each command has a description but an empty usage, which leaves its NAME line ending in "- ".
const std::string kListObjectsHelp = lines({
    "NAME:",
    "   zelt-cli list-objects - ",
    "",
    "USAGE:",
    "   zelt-cli list-objects [command options] [arguments...]",
    "",
    "DESCRIPTION:",
    "   Returns some or all (up to 1000) of the objects in a bucket.",
    "",
    "OPTIONS:",
    "   --bucket value  Name of the bucket.",
    "   ",
});

const std::string kPutObjectHelp = lines({
    "NAME:",
    "   zelt-cli put-object - ",
    "",
    "USAGE:",
    "   zelt-cli put-object [command options] [arguments...]",
    "",
    "DESCRIPTION:",
    "   Adds an object to a bucket.",
    "",
    "OPTIONS:",
    "   --bucket value  Name of the bucket to which the PUT operation was initiated.",
    "   --key value     Object key for which the PUT operation was initiated.",
    "   --body value    Object data.",
    "   ",
});

// Flags with an empty usage are still padded to the widest flag column plus two, so these rows end
// in spaces.
const std::string kGetObjectHelp = lines({
    "NAME:",
    "   zelt-cli get-object - ",
    "",
    "USAGE:",
    "   zelt-cli get-object [command options] [arguments...]",
    "",
    "DESCRIPTION:",
    "   Retrieves objects from DadiriZiroro.",
    "",
    "OPTIONS:",
    "   --bucket value   ",
    "   --key value      ",
    "   --outfile value  ",
    "   ",
});

const std::string kDeleteObjectHelp = lines({
    "NAME:",
    "   zelt-cli delete-object - ",
    "",
    "USAGE:",
    "   zelt-cli delete-object [command options] [arguments...]",
    "",
    "DESCRIPTION:",
    "   Delete objects from DadiriZiroro.",
    "",
    "OPTIONS:",
    "   --bucket value  ",
    "   --key value     ",
    "   ",
});

// The help command's own page. Unlike the other pages, it ends right after its usage line, with no
// indented blank line.
const std::string kHelpCommandHelp = lines({
    "NAME:",
    "   zelt-cli help - Shows a list of commands or help for one command",
    "",
    "USAGE:",
    "   zelt-cli help [command]",
});

// Printed before a help page when a flag is unknown or malformed, followed by one empty line.
const std::string kIncorrectUsage = "Incorrect Usage.\n\n";
const std::string kVersion = "zelt-cli version 0.0.0\n";

// One operation call: its name and arguments in the order the operation received them. The
// defaulted == lets vectors of calls be compared.
struct Call {
  std::string operation;
  std::vector<std::string> values;
  bool operator==(const Call&) const = default;
};

// Lets gtest print a Call in failure messages as its name followed by each value in double quotes.
void PrintTo(const Call& call, std::ostream* os) {
  *os << call.operation;
  for (const std::string& value : call.values) *os << " \"" << value << '"';
}

struct Captured {
  std::string out;
  std::string err;
  int status;
  std::vector<Call> calls;
};

// Runs the command table in-process with operations that record their calls.
Captured runCli(std::vector<std::string_view> arguments, std::string_view argument0 = "zelt-cli",
                bool operationsSucceed = true) {
  Captured captured;
  std::vector<Call>& calls = captured.calls;
  // Each recorder appends one Call and returns operationsSucceed, so a test can make every
  // operation fail.
  const auto record = [&](std::string operation, std::vector<std::string> values) {
    calls.push_back({std::move(operation), std::move(values)});
    return operationsSucceed;
  };
  // The recorders are given in the order list, put, get, delete. Each one copies its string_view
  // arguments into owned strings so the Call holds its own text.
  ObjectOperations recorders{
      [&](std::string_view bucket) { return record("listObjects", {std::string(bucket)}); },
      [&](std::string_view bucket, std::string_view key, std::string_view body) {
        return record("putObject", {std::string(bucket), std::string(key), std::string(body)});
      },
      [&](std::string_view bucket, std::string_view key, std::string_view outfile) {
        return record("getObject", {std::string(bucket), std::string(key), std::string(outfile)});
      },
      [&](std::string_view bucket, std::string_view key) {
        return record("deleteObject", {std::string(bucket), std::string(key)});
      }};
  MemoryStream out;
  MemoryStream err;
  // argument0 goes both to the builder and in front of the arguments, as a process would receive
  // it.
  cmdline::AppSpec app = buildCommandTable(argument0, recorders);
  app.output = out.file();
  app.errorOutput = err.file();
  arguments.insert(arguments.begin(), argument0);
  captured.status = cmdline::run(app, arguments).exitStatus;
  captured.out = out.text();
  captured.err = err.text();
  return captured;
}

// Brackets each argument so that empty ones show in trace output: {"", "a"} gives " [] [a]".
std::string joined(const std::vector<std::string_view>& arguments) {
  std::string text;
  for (std::string_view argument : arguments) text.append(" [").append(argument).append("]");
  return text;
}

// An empty call means the run must not reach any operation.
struct Case {
  std::vector<std::string_view> arguments;
  std::string out;
  std::string err;
  int status;
  std::optional<Call> call;
};

// Builds the Call the table is expected to make for list-objects, with the bucket as its only
// value.
Call list(std::string bucket) {
  return {"listObjects", {std::move(bucket)}};
}
Call put(std::string bucket, std::string key, std::string body) {
  return {"putObject", {std::move(bucket), std::move(key), std::move(body)}};
}

TEST(CommandTable, ArgumentVectors) {
  // Before the command word, -h wins over -v and over any later word. Any other flag there is a
  // usage error with status 2. An unknown or differently cased command word takes the help-topic
  // path with status 3 and nothing on standard output. One or two dashes and "=" values all work.
  // A repeated flag keeps its last value, and a word after a flag is taken as its value even if it
  // starts with a dash. Positionals are skipped, but flags after them are still read. After "--",
  // no flags are read.
  const std::vector<Case> cases = {
      // Help and version before the command word.
      {{}, kAppHelp, "", 0, {}},
      {{"help"}, kAppHelp, "", 0, {}},
      {{"h"}, kAppHelp, "", 0, {}},
      {{"-h"}, kAppHelp, "", 0, {}},
      {{"--help"}, kAppHelp, "", 0, {}},
      {{"-v"}, kVersion, "", 0, {}},
      {{"--version"}, kVersion, "", 0, {}},
      {{"-v", "list-objects"}, kVersion, "", 0, {}},
      {{"-h", "-v"}, kAppHelp, "", 0, {}},
      {{"-h", "list-objects"}, kAppHelp, "", 0, {}},
      {{"--help=false"}, kAppHelp, "", 0, {}},
      // Usage errors before the command word.
      {{"-h", "--help"}, "Cannot use two forms of the same flag: h help\n" + kAppHelp, "", 2, {}},
      {{"-v", "--version"},
       "Cannot use two forms of the same flag: v version\n" + kAppHelp,
       "",
       2,
       {}},
      {{"-h", "--help", "--nosuch"},
       "Cannot use two forms of the same flag: h help\n" + kAppHelp,
       "",
       2,
       {}},
      {{"--nosuch"}, kIncorrectUsage + kAppHelp, "", 2, {}},
      {{"--bucket", "b", "list-objects"}, kIncorrectUsage + kAppHelp, "", 2, {}},
      {{"--generate-bash-completion"}, kIncorrectUsage + kAppHelp, "", 2, {}},
      {{"--help=maybe"}, kIncorrectUsage + kAppHelp, "", 2, {}},
      {{"--H"}, kIncorrectUsage + kAppHelp, "", 2, {}},
      // Words that name nothing.
      {{"frobnicate"}, "", "No help topic for 'frobnicate'\n", 3, {}},
      {{"help", "frobnicate"}, "", "No help topic for 'frobnicate'\n", 3, {}},
      {{"LIST-OBJECTS"}, "", "No help topic for 'LIST-OBJECTS'\n", 3, {}},
      {{"-"}, "", "No help topic for '-'\n", 3, {}},
      {{""}, kSubcommandHelp, "", 0, {}},
      {{"help", ""}, kSubcommandHelp, "", 0, {}},
      // Help pages of commands.
      {{"help", "list-objects"}, kListObjectsHelp, "", 0, {}},
      {{"help", "put-object"}, kPutObjectHelp, "", 0, {}},
      {{"h", "get-object"}, kGetObjectHelp, "", 0, {}},
      {{"help", "delete-object"}, kDeleteObjectHelp, "", 0, {}},
      {{"help", "put-object", "extra"}, kPutObjectHelp, "", 0, {}},
      {{"help", "help"}, kHelpCommandHelp, "", 0, {}},
      {{"help", "-h"}, kHelpCommandHelp, "", 0, {}},
      {{"help", "--nosuch"}, kIncorrectUsage + kHelpCommandHelp, "", 2, {}},
      {{"put-object", "--help"}, kPutObjectHelp, "", 0, {}},
      {{"list-objects", "-h"}, kListObjectsHelp, "", 0, {}},
      {{"list-objects", "-help"}, kListObjectsHelp, "", 0, {}},
      {{"list-objects", "--h"}, kListObjectsHelp, "", 0, {}},
      {{"list-objects", "--bucket", "b", "-h"}, kListObjectsHelp, "", 0, {}},
      // Flag forms among a command's arguments.
      {{"list-objects", "--bucket", "b"}, "", "", 0, list("b")},
      {{"list-objects", "-bucket", "b"}, "", "", 0, list("b")},
      {{"list-objects", "--bucket=b"}, "", "", 0, list("b")},
      {{"list-objects", "-bucket=b"}, "", "", 0, list("b")},
      {{"list-objects", "--bucket=a=b"}, "", "", 0, list("a=b")},
      {{"list-objects", "--bucket="}, "", "", 0, list("")},
      {{"list-objects"}, "", "", 0, list("")},
      {{"list-objects", "--bucket", ""}, "", "", 0, list("")},
      {{"put-object", "--bucket", "-x"}, "", "", 0, put("-x", "", "")},
      {{"put-object", "--bucket", "a", "--bucket", "c"}, "", "", 0, put("c", "", "")},
      {{"list-objects", "--help=false", "--bucket", "b"}, "", "", 0, list("b")},
      {{"get-object", "--outfile", "o", "--key", "k", "--bucket", "b"},
       "",
       "",
       0,
       Call{"getObject", {"b", "k", "o"}}},
      {{"delete-object", "--key", "k", "--bucket", "b"},
       "",
       "",
       0,
       Call{"deleteObject", {"b", "k"}}},
      // Reordering and the terminator.
      {{"--", "list-objects", "--bucket", "b"}, "", "", 0, list("b")},
      {{"list-objects", "extra", "--bucket", "b"}, "", "", 0, list("b")},
      {{"put-object", "--bucket", "b", "extra", "--key", "k"}, "", "", 0, put("b", "", "")},
      {{"put-object", "--", "--bucket", "b"}, "", "", 0, put("", "", "")},
      {{"list-objects", "--bucket", "b", "--", "-h"}, "", "", 0, list("b")},
      {{"list-objects", "-", "--bucket", "b"}, "", "", 0, list("b")},
      // Usage errors among a command's arguments.
      {{"put-object", "--key", "k", "--bucket"}, kIncorrectUsage + kPutObjectHelp, "", 2, {}},
      {{"put-object", "--nosuch"}, kIncorrectUsage + kPutObjectHelp, "", 2, {}},
      {{"list-objects", "--Bucket", "b"}, kIncorrectUsage + kListObjectsHelp, "", 2, {}},
      {{"list-objects", "---bucket", "b"}, kIncorrectUsage + kListObjectsHelp, "", 2, {}},
      {{"list-objects", "--=b"}, kIncorrectUsage + kListObjectsHelp, "", 2, {}},
      {{"list-objects", "--help=maybe"}, kIncorrectUsage + kListObjectsHelp, "", 2, {}},
      {{"list-objects", "-v"}, kIncorrectUsage + kListObjectsHelp, "", 2, {}},
      {{"list-objects", "-h", "--help"},
       "Cannot use two forms of the same flag: h help\n\n" + kListObjectsHelp,
       "",
       2,
       {}},
  };
  // runCli builds a new table for each case, so no state carries over between cases. The trace
  // shows the bracketed arguments of any case that fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.arguments));
    const Captured captured = runCli(c.arguments);
    EXPECT_EQ(captured.out, c.out);
    EXPECT_EQ(captured.err, c.err);
    EXPECT_EQ(captured.status, c.status);
    std::vector<Call> expectedCalls;
    // At most one call is expected per case.
    if (c.call) expectedCalls.push_back(*c.call);
    EXPECT_EQ(captured.calls, expectedCalls);
  }
}

// When the operation reports failure, the run exits 1 and writes nothing to either stream. The
// operation itself was still called once, with the parsed values.
TEST(CommandTable, FailedOperationEndsWithStatusOneAndPrintsNothingMore) {
  const Captured captured =
      runCli({"put-object", "--bucket", "b", "--key", "k", "--body", "f"}, "zelt-cli", false);
  EXPECT_EQ(captured.status, 1);
  EXPECT_EQ(captured.out, "");
  EXPECT_EQ(captured.err, "");
  EXPECT_EQ(captured.calls, std::vector<Call>{put("b", "k", "f")});
}

// Replaces every occurrence and resumes after the inserted text, so text brought in by "to" is not
// matched again. For example, "ab" becomes "xab" in "abab" to give "xabxab".
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Only the last path component of argument zero becomes the program name: "/opt/tools/zc" and
// "./zc" both give "zc". On the top-level page only the usage line changes, so its NAME line keeps
// the fixed app name. The version line is the same whatever argument zero is.
TEST(CommandTable, HelpNameComesFromArgumentZero) {
  EXPECT_EQ(runCli({}, "/opt/tools/zc").out,
            replaced(kAppHelp, "   zelt-cli [global", "   zc [global"));
  EXPECT_EQ(runCli({"help", "put-object"}, "/opt/tools/zc").out,
            replaced(kPutObjectHelp, "zelt-cli put-object", "zc put-object"));
  EXPECT_EQ(runCli({""}, "/opt/tools/zc").out, replaced(kSubcommandHelp, "zelt-cli", "zc"));
  EXPECT_EQ(runCli({"-v"}, "/opt/tools/zc").out, kVersion);
  EXPECT_EQ(runCli({"help", "help"}, "./zc").out, replaced(kHelpCommandHelp, "zelt-cli", "zc"));
}

}  // namespace
