// The CLN library under GiNaC keeps a small allocation from its start-up for the life of the
// process; LeakSanitizer would report it at exit in the sanitizer build. Nothing of ours is
// suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcln.so\n"; }
// ... and says nothing about it, so that standard error holds only what the tool writes.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
