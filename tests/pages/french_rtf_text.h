// Generators of test texts shaped like the dictionary's articles: French
// prose in Windows-1252 and RTF articles around it.  Deterministic for a seed.
#pragma once

#include <cstdint>
#include <string>

class TFrenchTextGenerator {
 public:
  explicit TFrenchTextGenerator(uint32_t seed) : state_(seed * 2654435761u + 1) {}

  // A sentence of French words (accented letters as single Windows-1252 bytes).
  std::string Sentence() {
    std::string s;
    const unsigned words = 6 + Next() % 14;
    for (unsigned i = 0; i < words; ++i) {
      std::string w = kWords[Next() % kWordCount];
      if (i == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
      if (i > 0) s += (Next() % 9 == 0) ? ", " : " ";
      s += w;
    }
    s += (Next() % 6 == 0) ? " ?" : ".";
    return s;
  }

  // Plain Windows-1252 text of at least `size` bytes, in paragraphs.
  std::string Text(size_t size) {
    std::string s;
    while (s.size() < size) {
      s += Sentence();
      s += (Next() % 4 == 0) ? "\r\n" : " ";
    }
    s.resize(size);
    return s;
  }

  // One dictionary article in RTF: header, font and colour tables, the term
  // in bold, its French definition with escaped accents, and a few examples.
  std::string Article() {
    std::string s =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1036{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
        "{\\f1\\froman\\fcharset0 Times New Roman;}}\r\n{\\colortbl ;\\red0\\green0\\blue128;}\r\n"
        "\\viewkind4\\uc1\\pard\\cf1\\b\\f0\\fs24 ";
    s += Escape(kTerms[Next() % kTermCount]);
    s += "\\cf0\\b0\\par\r\n\\pard\\fi-284\\li284\\f1\\fs20 ";
    const unsigned paragraphs = 1 + Next() % 4;
    for (unsigned p = 0; p < paragraphs; ++p) {
      s += "\\i n.m.\\i0  ";
      const unsigned sentences = 1 + Next() % 5;
      for (unsigned k = 0; k < sentences; ++k) s += Escape(Sentence()) + " ";
      s += "\\par\r\n";
    }
    s += "}\r\n";
    return s;
  }

  // Articles one after another up to at least `size` bytes (cut to size).
  std::string Articles(size_t size) {
    std::string s;
    while (s.size() < size) s += Article();
    s.resize(size);
    return s;
  }

 private:
  // RTF writes bytes above 0x7F as \'hh.
  static std::string Escape(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    std::string s;
    for (unsigned char c : text) {
      if (c < 0x80) {
        s += static_cast<char>(c);
      } else {
        s += "\\'";
        s += kHex[c >> 4];
        s += kHex[c & 15];
      }
    }
    return s;
  }

  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

  static constexpr const char* kWords[] = {
      "le", "la", "les", "un", "une", "des", "de", "du", "et", "ou", "en", "dans", "pour", "par", "sur",
      "avec", "sans", "qui", "que", "dont", "est", "sont", "permet", "d\xE9signe", "syst\xE8me",
      "donn\xE9" "es", "fichier", "r\xE9seau", "m\xE9moire", "programme", "logiciel", "ordinateur",
      "utilisateur", "fen\xEAtre", "\xE9" "cran", "clavier", "caract\xE8re", "cha\xEEne", "base",
      "requ\xEA" "te", "table", "index", "cl\xE9", "valeur", "fonction", "proc\xE9" "dure", "objet",
      "classe", "m\xE9thode", "interface", "protocole", "serveur", "client", "adresse", "octet",
      "bit", "processeur", "disque", "p\xE9riph\xE9rique", "traitement", "commande", "langage",
      "compilateur", "biblioth\xE8que", "s\xE9" "curit\xE9", "acc\xE8s", "op\xE9ration", "\xE9l\xE9ment",
      "g\xE9n\xE9ral", "particulier", "informatique", "num\xE9rique", "ensemble", "partie", "mani\xE8re",
      "\xE0", "o\xF9", "d\xE9j\xE0", "tr\xE8s", "plus", "moins", "ainsi", "notamment", "appel\xE9",
      "utilis\xE9", "stock\xE9", "enregistr\xE9", "transmis", "command\xE9", "affich\xE9", "ex\xE9" "cut\xE9",
      "\xE9quivalent", "fran\xE7" "ais", "breton", "terme", "synonyme", "voir", "aussi"};
  static constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
  static constexpr const char* kTerms[] = {
      "Kemperzh", "Meziant", "Urzhiataer", "Roadenno\xF9", "Rouedad", "Restr", "Meziant-kenkas",
      "Skramm", "Stlenneg", "Arouezenn", "Klavier", "Servijer", "Chadenn", "Taolenn", "Alc'hwez"};
  static constexpr size_t kTermCount = sizeof kTerms / sizeof kTerms[0];

  uint32_t state_;
};
