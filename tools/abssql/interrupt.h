// Ctrl+C while the shell works: SIGINT only raises a flag, which the
// statement being run (through TABSQuery::SetInterruptFlag) and the row
// loops look at; the shell then drops what was going on and goes back to
// its prompt instead of ending.  The flag is process-wide because a signal
// is.  Only an interactive shell installs the handler: a script stopped by
// Ctrl+C ends as any program does.
#pragma once

#include <atomic>

// Installs the SIGINT handler (no SA_RESTART, so a blocking read returns).
void InstallInterruptHandler();
// Whether Ctrl+C came since the last ClearInterrupt.
bool Interrupted();
void ClearInterrupt();
// The flag itself, for the engine's check between rows.
const std::atomic<bool>* InterruptFlag();
