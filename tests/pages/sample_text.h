// Text-like test data: French dictionary prose with rich-text markup, the
// kind of bytes BLOB values hold, drawn reproducibly from a seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

inline std::vector<uint8_t> SampleText(size_t size, uint32_t seed = 1) {
  static const char* const kWords[] = {
      "ordinateur", "programme", "fichier", "donn\xE9" "es", "r\xE9seau", "m\xE9moire", "logiciel", "clavier",
      "\xE9" "cran", "serveur", "base", "table", "index", "requ\xEA" "te", "champ", "enregistrement", "le", "la",
      "les", "de", "du", "des", "un", "une", "et", "ou", "pour", "dans", "sur", "avec", "{\\b ", "}", "\\par\r\n",
      "{\\i ", "\\'e9", "galleg:", "brezhoneg", "urzhiataer", "restr", "roadenno\xF9", "kenrouedad"};
  std::mt19937 generator(seed);
  std::uniform_int_distribution<size_t> pick(0, sizeof kWords / sizeof kWords[0] - 1);
  std::string text;
  text.reserve(size + 32);
  while (text.size() < size) {
    text += kWords[pick(generator)];
    text += generator() % 11 == 0 ? ", " : " ";
  }
  return std::vector<uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Bytes that do not compress.
inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed = 7) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}
