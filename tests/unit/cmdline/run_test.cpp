// The layer's general features that zelt-cli's own table does not reach:
// aliases, flags with several names, exit codes of actions, and an
// application that brings its own "help" command.
#include "cmdline/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/help.h"
#include "memory_stream.h"

namespace {

using cmdline::ActionContext;
using cmdline::ActionResult;
using cmdline::AppSpec;
using cmdline::CommandSpec;
using cmdline::StringFlagSpec;

// What one run leaves behind: the text written to the app's output and error streams, and the exit
// status.
struct Captured {
  std::string out;
  std::string err;
  int status;
};

// Points both app streams at fresh memory streams and puts an argument zero in front, as a process
// receives it. It then runs and reads both texts before the streams close at return. The app keeps
// the stream pointers, so they are valid only during this call.
Captured runApp(AppSpec& app, std::vector<std::string_view> arguments) {
  MemoryStream out;
  MemoryStream err;
  app.output = out.file();
  app.errorOutput = err.file();
  arguments.insert(arguments.begin(), "/usr/bin/tool");
  const int status = cmdline::run(app, arguments).exitStatus;
  return {out.text(), err.text(), status};
}

// Sets only the name, usage and action; every other field of the entry keeps its default.
CommandSpec command(std::string name, std::string usage, cmdline::Action action) {
  CommandSpec entry;
  entry.name = std::move(name);
  entry.usage = std::move(usage);
  entry.action = std::move(action);
  return entry;
}

class RunTest : public ::testing::Test {
 protected:
  // Builds three commands. The first is fetch, with alias f and one flag named both config and c.
  // The second is push, which always fails with code 4. The third is init, which shares fetch's
  // recorder.
  RunTest() : app_(cmdline::newAppSpec("/usr/bin/tool")) {
    app_.name = "tool";
    app_.usage = "Does things";
    // Stores the flag's value read under each of its two names, then every positional argument. A
    // test can then see that a value given under one name is read under both.
    const auto record = [this](const ActionContext& context) -> ActionResult {
      seen_.assign(
          {std::string(context.stringValue("config")), std::string(context.stringValue("c"))});
      for (std::string_view argument : context.args()) seen_.emplace_back(argument);
      // An empty result means success, and the run then ends with status 0.
      return std::nullopt;
    };
    CommandSpec fetch = command("fetch", "Fetch it", record);
    fetch.aliases = {"f"};
    fetch.flags = {StringFlagSpec{"config, c", "", "Read `FILE`"}};
    app_.commands = {
        fetch,
        command("push", "Push it",
                [](const ActionContext&) -> ActionResult {
                  // The code 4 becomes the run's exit status, and the message goes to error output
                  // followed by a line feed.
                  return cmdline::ExitError{4, "push failed"};
                }),
        command("init", "Start", record),
    };
  }

  AppSpec app_;
  std::vector<std::string> seen_;
};

TEST_F(RunTest, HelpListsCommandsWithTheirAliases) {
  const std::string appHelp =
      "NAME:\n"
      "   tool - Does things\n"
      "\n"
      "USAGE:\n"
      "   tool [global options] command [command options] [arguments...]\n"
      "   \n"
      "VERSION:\n"
      "   0.0.0\n"
      "   \n"
      "COMMANDS:\n"
      "     fetch, f  Fetch it\n"
      "     push      Push it\n"
      "     init      Start\n"
      "     help, h   Shows a list of commands or help for one command\n"
      "\n"
      "GLOBAL OPTIONS:\n"
      "   --help, -h     show help\n"
      "   --version, -v  print the version\n"
      "   \n";
  // With no arguments the app help is printed. The help command and the help and version flags in
  // it are added by the run, not by the fixture.
  const Captured first = runApp(app_, {});
  EXPECT_EQ(first.out, appHelp);
  // Preparation happens once: a second run lists the help command once.
  EXPECT_EQ(runApp(app_, {"-h"}).out, appHelp);
  // "f" resolves to fetch, but the command's own page shows only its name, not its aliases.
  EXPECT_EQ(runApp(app_, {"help", "f"}).out,
            "NAME:\n"
            "   tool fetch - Fetch it\n"
            "\n"
            "USAGE:\n"
            "   tool fetch [command options] [arguments...]\n"
            "\n"
            "OPTIONS:\n"
            "   --config FILE, -c FILE  Read FILE\n"
            "   \n");
}

TEST_F(RunTest, EveryNameOfAFlagReadsTheValueGivenByOne) {
  EXPECT_EQ(runApp(app_, {"f", "rest", "-c", "x.toml"}).status, 0);
  EXPECT_EQ(seen_, (std::vector<std::string>{"x.toml", "x.toml", "rest"}));

  // Giving both names of one flag in a single run is a usage error, even though they read the same
  // value. The message names both and is printed before the command's help page on standard
  // output.
  const Captured twoForms = runApp(app_, {"fetch", "-c", "a", "--config", "b"});
  EXPECT_EQ(twoForms.status, cmdline::kUsageErrorStatus);
  EXPECT_TRUE(
      twoForms.out.starts_with("Cannot use two forms of the same flag: c config\n\nNAME:\n"));
}

TEST_F(RunTest, ActionErrorsEndTheRunWithTheirCode) {
  const Captured captured = runApp(app_, {"push"});
  EXPECT_EQ(captured.out, "");
  EXPECT_EQ(captured.err, "push failed\n");
  EXPECT_EQ(captured.status, 4);
}

TEST_F(RunTest, HelpActionTakesTheArgumentsWhenNoCommandIsNamed) {
  // An unknown first word goes to the help action as a topic. Only that word is named in the
  // message, and any later arguments are ignored.
  const Captured captured = runApp(app_, {"nothing", "x"});
  EXPECT_EQ(captured.out, "");
  EXPECT_EQ(captured.err, "No help topic for 'nothing'\n");
  EXPECT_EQ(captured.status, cmdline::kNoHelpTopicStatus);
}

TEST_F(RunTest, OwnHelpCommandReplacesTheBuiltInOneAndItsFlag) {
  // A command named help, added after construction, is used in place of the built-in one. The
  // built-in -h flag goes away with it, so "-h" becomes an unknown flag and a usage error.
  app_.commands.push_back(command("help", "Own help", [this](const ActionContext&) {
    seen_ = {"own help"};
    return ActionResult();
  }));
  EXPECT_EQ(runApp(app_, {"help"}).status, 0);
  EXPECT_EQ(seen_, std::vector<std::string>{"own help"});
  const Captured captured = runApp(app_, {"-h"});
  EXPECT_EQ(captured.status, cmdline::kUsageErrorStatus);
  EXPECT_NE(captured.out.find("GLOBAL OPTIONS:\n   --version, -v  print the version\n   \n"),
            std::string::npos);
  EXPECT_EQ(captured.out.find("--help"), std::string::npos);
}

}  // namespace
