// Small services of the operating system used across the engine.
#pragma once

#include <cstdint>
#include <random>
#include <string>

// Sleeps `ms` milliseconds.
void ABSSleep(int ms);
// Milliseconds since an arbitrary start, monotonic.
uint64_t ABSTickCount();
// A uniformly drawn integer in [low, high], from a per-thread generator
// seeded from the system's entropy.
int64_t ABSRandom(int64_t low, int64_t high);
// Restarts the calling thread's generator from `seed`, so that what the
// thread draws from then on (page change counters, GUIDs) repeats run after
// run: a builder that must give byte-identical files from the same sources
// seeds it before writing.
void ABSSeedRandom(uint64_t seed);
// A random version-4 GUID in upper case within braces.
std::string ABSCreateGuid();
// The directory for temporary files: $TMPDIR, else /tmp.
std::string ABSTempDirectory();
