// Compiled into every program of a sanitizer build. A sanitizer's report ends
// the program with a status of its own, so that it can never pass for a command
// that failed in the ordinary way (status 1) in a test that checks the status
// and the standard output only. The environment (ASAN_OPTIONS, UBSAN_OPTIONS)
// still overrides these.

extern "C" const char* __asan_default_options() {
  return "exitcode=86:detect_stack_use_after_return=1:check_initialization_order=1:"
         "strict_init_order=1";
}

extern "C" const char* __ubsan_default_options() { return "exitcode=86:print_stacktrace=1"; }
