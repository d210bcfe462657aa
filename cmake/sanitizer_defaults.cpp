// Linked into every target of a sanitizer build (TESSELCTL_SANITIZE).
// c-ares, inside gRPC's name resolution, keeps a copy of a resolved host name
// for the life of the process; LeakSanitizer reports it when the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:ares_strdup\n"; }
