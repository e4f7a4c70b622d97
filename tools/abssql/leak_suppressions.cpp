// libedit keeps the name and help text of a function added with EL_ADDFN
// (copies made with wcsdup) past el_end; the leak checker of sanitized
// builds is told so, so that it reports only leaks of our own.  Nothing
// but the leak checker calls this.
extern "C" const char* __lsan_default_suppressions() { return "leak:wcsdup\nleak:libedit.so\n"; }
