// zelt-cli's commands: what each is called, which flags it takes, and which
// object operation its action calls.
#pragma once

#include <functional>
#include <string_view>

#include "cmdline/app.h"

// The exit status of a command whose operation failed; the operation has
// printed why.
inline constexpr int kOperationFailedStatus = 1;

// The operations the actions call, each returning whether it succeeded. Tests
// put recorders in their place.
struct ObjectOperations {
  std::function<bool(std::string_view bucket)> listObjects;
  std::function<bool(std::string_view bucket, std::string_view key, std::string_view body)>
      putObject;
  std::function<bool(std::string_view bucket, std::string_view key, std::string_view outfile)>
      getObject;
  std::function<bool(std::string_view bucket, std::string_view key)> deleteObject;
};

// The operations that talk to the object store.
ObjectOperations storeOperations();

// The application with its four commands; argument 0 gives the help name.
cmdline::AppSpec buildCommandTable(std::string_view argument0, ObjectOperations operations);
