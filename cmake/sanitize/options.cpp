// The options the sanitizer runtimes read at start-up, before those of the
// environment (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS), which can add to
// or override them.  Only the sanitizer build links this file.
extern "C" {

// Two checks the runtime leaves off unless asked: a pointer into a stack
// frame that has returned (a reference or a string_view to a local, handed
// back), and a global initialised from another file's before that one was.
const char* __asan_default_options() {
  return "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
}

// Undefined behaviour ends the program (-fno-sanitize-recover), with the
// stack that led there.
const char* __ubsan_default_options() { return "print_stacktrace=1"; }

// Leaks in the libraries, which are not instrumented and whose own
// teardown leaves some blocks behind: lsan.supp says which and why.  A
// suppression used is not listed at exit: stderr stays the program's own,
// as the tests that read it byte for byte expect.
const char* __lsan_default_options() { return "suppressions=" BRIDGETERM_LSAN_SUPPRESSIONS ":print_suppressions=0"; }

}  // extern "C"
