/*
 * Each show function builds one layout, aligns its columns and writes it through a shared checked
 * writer. The version line goes out unaligned and unchecked.
 */
#include "cmdline/help_output.h"

#include <cstdlib>
#include <string>

#include "cmdline/column_aligner.h"
#include "cmdline/help_layouts.h"
#include "cmdline/output.h"

namespace cmdline {
namespace {

void writeHelpText(const AppSpec& app, const std::string& layout) {
  const Status written = writeOut(app.output, alignColumns(layout));
  // A failed write is reported only when the debug variable is set and not empty, and nothing is
  // returned, so callers cannot tell either way.
  if (written) return;
  const char* debug = std::getenv("CLI_TEMPLATE_ERROR_DEBUG");
  if (debug == nullptr || *debug == '\0') return;
  writeUnchecked(app.errorOutput, "CLI TEMPLATE ERROR: " + written.error().message + "\n");
}

}  // namespace

void showAppHelp(const AppSpec& app) {
  writeHelpText(app, appHelpLayout(app));
}

void showCommandHelp(const AppSpec& app, const CommandSpec& command) {
  writeHelpText(app, commandHelpLayout(command));
}

void showSubcommandHelp(const AppSpec& app) {
  writeHelpText(app, subcommandHelpLayout(app));
}

void printVersion(const AppSpec& app) {
  writeUnchecked(app.output, versionLine(app));
}

}  // namespace cmdline
