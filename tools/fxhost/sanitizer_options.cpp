// Default AddressSanitizer options of the tool in sanitizer builds (ASAN_OPTIONS still wins).
// Mesa's driver and LLVM are loaded at run time and allocate their dynamic TLS lazily; the
// runtime's __tls_get_addr tracking then records blocks it did not allocate, with made-up sizes,
// and the leak check at exit crashes while scanning them ("Tracer caught signal 11"). Without the
// tracking the leak check still runs, over every other root.
#if defined(__SANITIZE_ADDRESS__)
#define FXHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FXHOST_ASAN 1
#endif
#endif

#ifdef FXHOST_ASAN
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
