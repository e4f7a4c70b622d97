#include "engine/foundation/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

void ABSSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t ABSTickCount() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {
std::mt19937_64& Generator() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}
}  // namespace

int64_t ABSRandom(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(Generator()); }

void ABSSeedRandom(uint64_t seed) { Generator().seed(seed); }

std::string ABSCreateGuid() {
  uint64_t a = Generator()(), b = Generator()();
  a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return text;
}

std::string ABSTempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}
