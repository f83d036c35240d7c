/*
 * Builds the zelt-cli application record with four commands, each taking string flags. Each action
 * reads its flag values and passes them to an injected operation, then maps that operation's
 * boolean result to an exit status. The operations are moved into the action lambdas, so the
 * returned table owns them, and the ObjectOperations passed in is left moved-from. Tests can pass
 * recorders in place of storeOperations.
 */
#include "command_table.h"

#include <utility>

#include "cmdline/app.h"
#include "delete_object.h"
#include "get_object.h"
#include "list_objects.h"
#include "put_object.h"

namespace {

using cmdline::ActionContext;
using cmdline::ActionResult;
using cmdline::CommandSpec;
using cmdline::StringFlagSpec;

// A failed operation has printed its own line; the action adds only the status.
ActionResult statusOf(bool succeeded) {
  // Success gives no result, which the run layer turns into status 0; a failure carries an empty
  // message, so only the status is added.
  if (succeeded) return std::nullopt;
  return cmdline::ExitError{kOperationFailedStatus, ""};
}

// Only the name, description, flags and action are set; every other field keeps the record's
// default, and prepare fills an empty helpName.
CommandSpec command(std::string name, std::string description, std::vector<cmdline::FlagSpec> flags,
                    cmdline::Action action) {
  CommandSpec entry;
  entry.name = std::move(name);
  entry.description = std::move(description);
  entry.flags = std::move(flags);
  entry.action = std::move(action);
  return entry;
}

}  // namespace

ObjectOperations storeOperations() {
  // The braced order must follow the member order of ObjectOperations: list, put, get, then
  // delete.
  return {listObjects, putObject, getObject, deleteObject};
}

cmdline::AppSpec buildCommandTable(std::string_view argument0, ObjectOperations operations) {
  // argument 0 gives the help name; the name and usage are then set here.
  cmdline::AppSpec app = cmdline::newAppSpec(argument0);
  app.name = "zelt-cli";
  app.usage = "Universal Command Line Interface for Zelt";
  app.commands.push_back(
      command("list-objects", "Returns some or all (up to 1000) of the objects in a bucket.",
              {StringFlagSpec{"bucket", "", "Name of the bucket."}},
              [list = std::move(operations.listObjects)](const ActionContext& context) {
                // Each action reads its flags by the names declared in its own flag list, so those
                // names must match.
                return statusOf(list(context.stringValue("bucket")));
              }));
  app.commands.push_back(command(
      "put-object", "Adds an object to a bucket.",
      {StringFlagSpec{"bucket", "", "Name of the bucket to which the PUT operation was initiated."},
       StringFlagSpec{"key", "", "Object key for which the PUT operation was initiated."},
       StringFlagSpec{"body", "", "Object data."}},
      [put = std::move(operations.putObject)](const ActionContext& context) {
        // The values are passed in the operation's parameter order: bucket, key, then body.
        return statusOf(put(context.stringValue("bucket"), context.stringValue("key"),
                            context.stringValue("body")));
      }));
  app.commands.push_back(
      command("get-object", "Retrieves objects from DadiriZiroro.",
              {StringFlagSpec{"bucket", "", ""}, StringFlagSpec{"key", "", ""},
               StringFlagSpec{"outfile", "", ""}},
              [get = std::move(operations.getObject)](const ActionContext& context) {
                // outfile goes as the third argument, where put takes the body.
                return statusOf(get(context.stringValue("bucket"), context.stringValue("key"),
                                    context.stringValue("outfile")));
              }));
  app.commands.push_back(
      command("delete-object", "Delete objects from DadiriZiroro.",
              {StringFlagSpec{"bucket", "", ""}, StringFlagSpec{"key", "", ""}},
              [remove = std::move(operations.deleteObject)](const ActionContext& context) {
                // Deletion needs only the bucket and the key.
                return statusOf(remove(context.stringValue("bucket"), context.stringValue("key")));
              }));
  return app;
}
