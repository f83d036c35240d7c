// Runs argument vectors made from arbitrary bytes (arguments separated by NUL
// bytes, argument 0 first) through the command-line layer with zelt-cli's own
// command table, its operations replaced by recorders. Any vector must end in a
// known status with at most one operation called, and an operation must see
// each flag's value as it was written on the command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/run.h"
#include "command_table.h"

namespace {

void require(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "cmdline_fuzz.cpp:%d: the property does not hold\n", line);
  std::abort();
}

// A stream that swallows everything, without a system call per write.
std::FILE* discardingStream() {
  static std::FILE* stream = [] {
    cookie_io_functions_t functions{};
    functions.write = [](void*, const char*, std::size_t size) -> ssize_t {
      return static_cast<ssize_t>(size);
    };
    return fopencookie(nullptr, "w", functions);
  }();
  return stream;
}

struct Recorder {
  int calls = 0;
  bool succeed = true;
  std::vector<std::string> values;

  bool record(std::initializer_list<std::string_view> flagValues) {
    ++calls;
    values.assign(flagValues.begin(), flagValues.end());
    return succeed;
  }
};

// A flag's value is empty (not given), a whole argument, or what follows the
// first "=" of one.
bool writtenOnTheLine(std::string_view value, const std::vector<std::string_view>& arguments) {
  if (value.empty()) return true;
  for (const std::string_view argument : arguments) {
    if (argument == value) return true;
    const std::size_t equals = argument.find('=');
    if (equals != std::string_view::npos && argument.substr(equals + 1) == value) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses whether the operation succeeds; the rest is the vector.
  Recorder recorder;
  recorder.succeed = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> arguments;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  ObjectOperations operations{
      [&](std::string_view bucket) { return recorder.record({bucket}); },
      [&](std::string_view bucket, std::string_view key, std::string_view body) {
        return recorder.record({bucket, key, body});
      },
      [&](std::string_view bucket, std::string_view key, std::string_view outfile) {
        return recorder.record({bucket, key, outfile});
      },
      [&](std::string_view bucket, std::string_view key) {
        return recorder.record({bucket, key});
      }};
  cmdline::AppSpec app = buildCommandTable(arguments.front(), std::move(operations));
  app.output = discardingStream();
  app.errorOutput = discardingStream();
  const int status = cmdline::run(app, arguments).exitStatus;

  require(recorder.calls <= 1);
  if (recorder.calls == 1) {
    require(status == (recorder.succeed ? 0 : kOperationFailedStatus));
    for (const std::string& value : recorder.values) require(writtenOnTheLine(value, arguments));
  } else {
    require(status == 0 || status == cmdline::kUsageErrorStatus || status == 3);
  }
  return 0;
}
