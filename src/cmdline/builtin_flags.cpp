/*
 * Each built-in switch is a function-local static, built on first use and then returned by
 * reference.
 */
#include "cmdline/builtin_flags.h"

namespace cmdline {

const FlagSpec& helpFlag() {
  static const FlagSpec flag = BoolFlagSpec{"help, h", "show help"};
  return flag;
}

const FlagSpec& versionFlag() {
  static const FlagSpec flag = BoolFlagSpec{"version, v", "print the version"};
  return flag;
}

}  // namespace cmdline
