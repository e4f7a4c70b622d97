// Ctrl+C while the shell works: SIGINT only raises a flag, which the
// statement being run and the row loops look at; the shell then drops what
// was going on and goes back to its prompt instead of ending.  The flag is
// process-wide because a signal is.
#pragma once

// Installs the SIGINT handler (no SA_RESTART, so a blocking read returns).
void InstallInterruptHandler();
// Whether Ctrl+C came since the last ClearInterrupt.
bool Interrupted();
void ClearInterrupt();
// The flag itself, for the engine's cancellation check.
const volatile int* InterruptFlag();
