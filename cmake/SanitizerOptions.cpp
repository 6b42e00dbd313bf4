// Sanitizer settings built into every test executable and the tools the tests run, so they
// hold however a program is started (ctest, a test's child process, by hand, a debugger).
#ifndef GRIDAL_LSAN_SUPPRESSIONS
#define GRIDAL_LSAN_SUPPRESSIONS ""
#endif
#ifndef GRIDAL_TSAN_SUPPRESSIONS
#define GRIDAL_TSAN_SUPPRESSIONS ""
#endif

// With this toolchain the leak check's record of dynamic TLS blocks (those of the libraries
// Mesa loads at run time) can hold a garbage entry, and scanning it crashed the check at the
// exit of GL test binaries. Our own thread-locals are static TLS and are still scanned.
extern "C" __attribute__((used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

// Leaks inside Mesa's and LLVM's own libraries are not ours to fix; nothing of ours is listed.
extern "C" __attribute__((used)) const char* __lsan_default_options()
{
    return "suppressions=" GRIDAL_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

extern "C" __attribute__((used)) const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Races inside the loopback test server's library (not built with the race checker) only.
extern "C" __attribute__((used)) const char* __tsan_default_options()
{
    return "suppressions=" GRIDAL_TSAN_SUPPRESSIONS;
}
