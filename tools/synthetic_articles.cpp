/*
 * Builds made-up Breton-French dictionary articles from a number and a seed, and prints an
 * article's paragraphs as RTF or plain text. The word tables are converted to Windows-1252 once,
 * and every later step works on those one-byte characters. The constructor lists the possible
 * headwords and shuffles them by the seed; Term turns an id into a headword from that list, and
 * Article starts a random stream from the seed and the id and writes grammar, definitions,
 * examples and cross-references with it. An article thus depends on no earlier call, and articles
 * can be made in any order. Within one article, though, each draw shifts those after it, so
 * adding, removing or moving a draw changes the text.
 */
#include "tools/synthetic_articles.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string_view>

#include "engine/core/code_page.h"

namespace {

// The vocabulary, written here in UTF-8 and turned into Windows-1252 once.
// Every word comes from the sample dictionary's articles.

struct TNounSource {
  const char* breton;
  const char* plural;
  char gender;  // 'm' or 'f', of the Breton noun
  const char* french;
  // Kept apart from the Breton gender because the two can differ: "rouedad" is feminine while
  // "réseau" is masculine. French articles and adjectives agree with this one; the Breton one
  // appears in the grammar note.
  char frenchGender;
};

// Row order and row count are part of the result: headwords hold indexes into this list, and
// random picks are remainders by its size. Adding or moving a row therefore changes the dictionary
// that a given seed produces. The list must also stay at least as long as kVerbs, because Article
// looks up a noun by a verb's index before it tests the kind.
const TNounSource kNouns[] = {
    {"urzhiataer", "urzhiataerioù", 'm', "ordinateur", 'm'},
    {"meziant", "meziantoù", 'm', "logiciel", 'm'},
    {"restr", "restroù", 'm', "fichier", 'm'},
    {"teuliad", "teuliadoù", 'm', "dossier", 'm'},
    {"kenrouedad", "kenrouedadoù", 'm', "interconnexion", 'f'},
    {"rouedad", "rouedadoù", 'f', "réseau", 'm'},
    {"skramm", "skrammoù", 'm', "écran", 'm'},
    {"klavier", "klavieroù", 'm', "clavier", 'm'},
    {"logodenn", "logodennoù", 'f', "souris", 'f'},
    {"moullerez", "moullerezioù", 'f', "imprimante", 'f'},
    {"pladenn", "pladennoù", 'f', "disque", 'm'},
    {"memor", "memorioù", 'm', "mémoire", 'f'},
    {"programm", "programmoù", 'm', "programme", 'm'},
    {"roadenn", "roadennoù", 'f', "donnée", 'f'},
    {"prenestr", "prenestroù", 'm', "fenêtre", 'f'},
    {"meuziad", "meuziadoù", 'm', "menu", 'm'},
    {"ivinell", "ivinelloù", 'f', "onglet", 'm'},
    {"stokell", "stokelloù", 'f', "touche", 'f'},
    {"arouezenn", "arouezennoù", 'f', "caractère", 'm'},
    {"lizherenn", "lizherennoù", 'f', "lettre", 'f'},
    {"chomlec'h", "chomlec'hioù", 'm', "adresse", 'f'},
    {"alc'hwez", "alc'hwezioù", 'm', "clé", 'f'},
    {"c'hoari", "c'hoarioù", 'm', "jeu", 'm'},
    {"dafariad", "dafariadoù", 'm', "serveur", 'm'},
    {"kliant", "kliantoù", 'm', "client", 'm'},
    {"merdeer", "merdeerioù", 'm', "navigateur", 'm'},
    {"lec'hienn", "lec'hiennoù", 'f', "site", 'm'},
    {"pajenn", "pajennoù", 'f', "page", 'f'},
    {"postel", "postelioù", 'm', "courriel", 'm'},
    {"kemennadenn", "kemennadennoù", 'f', "message", 'm'},
    {"enepviruz", "enepviruzoù", 'm', "antivirus", 'm'},
    {"viruz", "viruzoù", 'm', "virus", 'm'},
    {"skeudenn", "skeudennoù", 'f', "image", 'f'},
    {"luc'hskeudenn", "luc'hskeudennoù", 'f', "photographie", 'f'},
    {"testenn", "testennoù", 'f', "texte", 'm'},
    {"taolenn", "taolennoù", 'f', "tableau", 'm'},
    {"geriadur", "geriadurioù", 'm', "dictionnaire", 'm'},
    {"geriaoueg", "geriaouegoù", 'f', "glossaire", 'm'},
    {"termen", "termenoù", 'm', "terme", 'm'},
    {"yezh", "yezhoù", 'f', "langue", 'f'},
    {"protokol", "protokoloù", 'm', "protocole", 'm'},
    {"porzh", "porzhioù", 'm', "port", 'm'},
    {"kod", "kodoù", 'm', "code", 'm'},
    {"mammenn", "mammennoù", 'f', "source", 'f'},
    {"heñcher", "heñcherioù", 'm', "conduit", 'm'},
    {"keflusker", "kefluskerioù", 'm', "moteur", 'm'},
    {"benveg", "binvioù", 'm', "instrument", 'm'},
    {"ostilh", "ostilhoù", 'm', "outil", 'm'},
    {"barrenn", "barrennoù", 'f', "barre", 'f'},
    {"fazi", "fazioù", 'm', "erreur", 'f'},
    {"gwezenn", "gwezennoù", 'f', "arbre", 'm'},
    {"skoulm", "skoulmoù", 'm', "nœud", 'm'},
    {"listenn", "listennoù", 'f', "liste", 'f'},
    {"linenn", "linennoù", 'f', "ligne", 'f'},
    {"ardivink", "ardivinkoù", 'm', "matériel", 'm'},
    {"periant", "periantoù", 'm', "périphérique", 'm'},
    {"arload", "arloadoù", 'm', "application", 'f'},
    {"burev", "burevioù", 'm', "bureau", 'm'},
    {"tabletenn", "tabletennoù", 'f', "tablette", 'f'},
    {"pellgomzer", "pellgomzerioù", 'm', "téléphone", 'm'},
    {"skanner", "skannerioù", 'm', "numériseur", 'm'},
    {"jederez", "jederezioù", 'f', "calculatrice", 'f'},
    {"kartenn", "kartennoù", 'f', "carte", 'f'},
    {"surentez", "surentezioù", 'f', "sécurité", 'f'},
    {"eilenn", "eilennoù", 'f', "copie", 'f'},
    {"diaz", "diazoù", 'm', "base", 'f'},
    {"dornlevr", "dornlevrioù", 'm', "manuel", 'm'},
    {"nodrezh", "nodrezhioù", 'm', "police", 'f'},
    {"sinedenn", "sinedennoù", 'f', "signet", 'm'},
    {"deiziadur", "deiziadurioù", 'm', "calendrier", 'm'},
    {"kefluniadur", "kefluniadurioù", 'm', "configuration", 'f'},
    {"hizivadur", "hizivadurioù", 'm', "version", 'f'},
    {"staliadur", "staliadurioù", 'm', "installation", 'f'},
    {"pellgargadur", "pellgargadurioù", 'm', "téléchargement", 'm'},
    {"algoritm", "algoritmoù", 'm', "algorithme", 'm'},
    {"bit", "bitoù", 'm', "bit", 'm'},
    {"eizhbit", "eizhbitoù", 'm', "octet", 'm'},
    {"arventenn", "arventennoù", 'f', "paramètre", 'm'},
    {"elfenn", "elfennoù", 'f', "élément", 'm'},
    {"boest-lizhiri", "boestoù-lizhiri", 'f', "boîte", 'f'},
    {"gwiad", "gwiadoù", 'm', "toile", 'f'},
    {"kreiz", "kreizioù", 'm', "cœur", 'm'},
    {"ostiz", "ostizioù", 'm', "hôte", 'm'},
};

// The adjective is placed after its noun in both languages. Adjectives that do not vary, such as
// "portable" or "en ligne", repeat the same text in both French fields, so that Adjective needs no
// special case.
struct TQualifierSource {
  const char* breton;
  const char* masculine;  // the French adjective
  const char* feminine;
};

const TQualifierSource kQualifiers[] = {
    {"hezoug", "portable", "portable"},          {"speredek", "intelligent", "intelligente"},
    {"galet", "dur", "dure"},                    {"vev", "vif", "vive"},
    {"frank", "libre", "libre"},                 {"zigor", "ouvert", "ouverte"},
    {"sokial", "social", "sociale"},             {"niverel", "numérique", "numérique"},
    {"elektronek", "électronique", "électronique"}, {"emgefreek", "automatique", "automatique"},
    {"grafek", "graphique", "graphique"},        {"enlinenn", "en ligne", "en ligne"},
    {"nevez", "nouveau", "nouvelle"},            {"uhel", "haut", "haute"},
    {"tev", "gras", "grasse"},                   {"stouet", "penché", "penchée"},
    {"islinennet", "souligné", "soulignée"},     {"pell", "distant", "distante"},
    {"USB", "USB", "USB"},                       {"IP", "IP", "IP"},
};

struct TVerbSource {
  const char* breton;
  const char* french;  // infinitive
};

const TVerbSource kVerbs[] = {
    {"enrollañ", "enregistrer"}, {"pellgargañ", "télécharger"}, {"digeriñ", "ouvrir"},
    {"serriñ", "fermer"},        {"moullañ", "imprimer"},       {"klikañ", "cliquer"},
    {"daouglikañ", "double-cliquer"}, {"kargañ", "charger"},    {"staliañ", "installer"},
    {"distaliañ", "désinstaller"}, {"kemmañ", "modifier"},      {"dilemel", "supprimer"},
    {"eilañ", "copier"},         {"pegañ", "coller"},           {"troc'hañ", "couper"},
    {"kas", "envoyer"},          {"klask", "chercher"},         {"kavout", "trouver"},
    {"skrivañ", "écrire"},       {"lenn", "lire"},              {"enaouiñ", "allumer"},
    {"lazhañ", "éteindre"},      {"hizivaat", "actualiser"},    {"kevreañ", "connecter"},
    {"digevreañ", "déconnecter"}, {"diuzañ", "sélectionner"},   {"kreizañ", "centrer"},
    {"renkañ", "classer"},       {"rannañ", "partager"},        {"treuzkas", "transférer"},
    {"kodañ", "coder"},          {"diskodañ", "décoder"},       {"adenvel", "renommer"},
    {"dizober", "annuler"},      {"gwarediñ", "sauvegarder"},   {"diverkañ", "effacer"},
    {"luskañ", "lancer"},        {"kuitaat", "quitter"},
};

const char* const kPrepositions[] = {"dans", "sur", "avec", "pour", "sans", "vers", "depuis",
                                     "entre", "sous", "par", "selon", "après"};

// The word lists in Windows-1252.
struct TNoun {
  std::string breton, plural, french;
  char gender, frenchGender;
};
struct TQualifier {
  std::string breton, masculine, feminine;
};
struct TVerb {
  std::string breton, french;
};

// Decodes UTF-8 by hand into UTF-16 and hands the result to WideToAnsi. Bytes that are not valid
// UTF-8 are not reported, as the inputs are the literals of this file.
std::string Ansi(const char* utf8) {
  std::u16string wide;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
    uint32_t c = *p++;
    // The lead byte tells how many continuation bytes follow, and the mask below keeps its payload
    // bits. For "é" (C3 A9), more is 1, C3 & 1F gives 3, and 3 << 6 | 29 gives E9.
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3Fu >> more;
    // Stops early at a byte that is not a continuation, which includes the terminating zero, so a
    // cut sequence cannot run past the end of the string.
    for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
    // A character above U+FFFF would need two UTF-16 units; it becomes a question mark instead.
    wide.push_back(c <= 0xFFFF ? static_cast<char16_t>(c) : u'?');
  }
  return WideToAnsi(wide);
}

// The converted lists keep the order of the source tables, so an index stored in a term shape is
// valid for both. The loose strings are sentence parts whose spaces are included, which is why the
// callers add none around the dash or the quotes.
struct TVocabulary {
  TVocabulary() {
    for (const TNounSource& n : kNouns)
      nouns.push_back({Ansi(n.breton), Ansi(n.plural), Ansi(n.french), n.gender, n.frenchGender});
    for (const TQualifierSource& q : kQualifiers)
      qualifiers.push_back({Ansi(q.breton), Ansi(q.masculine), Ansi(q.feminine)});
    for (const TVerbSource& v : kVerbs) verbs.push_back({Ansi(v.breton), Ansi(v.french)});
    for (const char* p : kPrepositions) prepositions.push_back(Ansi(p));
    french = Ansi("Français : ");
    dash = Ansi(" — ");
    derived = Ansi("Dérivé de ");
    openQuote = Ansi(" « ");
    closeQuote = Ansi(" »");
    allows = Ansi("qui permet de ");
    action = Ansi("Action de ");
    device = Ansi("Dispositif servant à ");
    whole = Ansi("Ensemble des éléments ");
  }
  std::vector<TNoun> nouns;
  std::vector<TQualifier> qualifiers;
  std::vector<TVerb> verbs;
  std::vector<std::string> prepositions;
  std::string french, dash, derived, openQuote, closeQuote, allows, action, device, whole;
};

const TVocabulary& Vocabulary() {
  // Built at the first call and kept until the program ends, so references into it stay valid.
  // Building it on demand also keeps the conversion from running during static initialization,
  // before the code page module might be ready.
  static const TVocabulary vocabulary;
  return vocabulary;
}

// The kind decides how a term shape's two indexes are read: tkNoun and tkVerb use the first one,
// in the nouns or the verbs; tkQualified is a noun and a qualifier; tkCompound is two different
// nouns.
enum TTermKind : uint8_t { tkNoun, tkVerb, tkQualified, tkCompound };

// Vowels and the mute h take the elided article l'.
bool StartsWithVowel(const std::string& word) {
  // Converted like the words, since the test compares single bytes: in UTF-8 an accented letter
  // would be two bytes and the search would match halves of letters. With h in the list, "hôte"
  // gives "l'hôte".
  static const std::string vowels = Ansi("aeiouyhéèêàâîôûAEIOUYHÉ");
  return !word.empty() && vowels.find(word[0]) != std::string::npos;
}

std::string Capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  // In Windows-1252 the accented small letters lie 0x20 above their capitals, so "é" (E9) becomes
  // "É" (C9). F7 is the division sign, which has no capital. A letter changed by the line above is
  // now below E0 and is not changed twice.
  if (!text.empty() && static_cast<unsigned char>(text[0]) >= 0xE0 && static_cast<unsigned char>(text[0]) != 0xF7)
    text[0] = static_cast<char>(static_cast<unsigned char>(text[0]) - 0x20);
  return text;
}

// The random numbers of one article: a generator whose output the C++
// standard fixes, reduced by plain remainders, so that a seed gives the
// same dictionary with every library.
class TDraw {
 public:
  // Pass the object by reference: a copy would repeat the numbers that the original is about to
  // give.
  explicit TDraw(uint32_t seed) : engine_(seed) {}
  // Takes one number from the generator. n must not be 0, so Pick needs a list that is not empty.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(static_cast<uint32_t>(items.size()))];
  }

 private:
  std::mt19937 engine_;
};

// French noun phrases.
std::string Definite(const TNoun& n) {
  // The elided form is the same for both genders, so the gender is looked at only when the word
  // starts with a consonant: "l'écran", "la souris", "le fichier".
  return StartsWithVowel(n.french) ? "l'" + n.french : (n.frenchGender == 'f' ? "la " : "le ") + n.french;
}
std::string Indefinite(const TNoun& n) { return (n.frenchGender == 'f' ? "une " : "un ") + n.french; }
std::string OfDefinite(const TNoun& n) {
  return StartsWithVowel(n.french) ? "de l'" + n.french : (n.frenchGender == 'f' ? "de la " : "du ") + n.french;
}
// Agrees with the French noun, not the Breton one: "kenrouedad" is masculine, but "interconnexion"
// takes "ouverte".
std::string Adjective(const TQualifier& q, const TNoun& n) { return n.frenchGender == 'f' ? q.feminine : q.masculine; }
std::string AnyArticle(TDraw& draw, const TNoun& n) { return draw.OneIn(2) ? Definite(n) : Indefinite(n); }

// The Breton definite article: al before l, an before vowels and n, d, t, h.
std::string BretonDefinite(const std::string& word) {
  // Examples: "an urzhiataer", "al lizherenn", "ar restr". Only the first letter counts, so
  // "c'hoari" gives "ar c'hoari".
  if (word.empty()) return "ar " + word;
  char c = word[0];
  if (c == 'l') return "al " + word;
  if (std::string_view("aeiound th").find(c) != std::string_view::npos) return "an " + word;
  return "ar " + word;
}

// Scrambles two numbers into one, with unsigned arithmetic that wraps. For a fixed seed each step
// can be undone (an xor, a shifted xor, a product with an odd number), so two different ids give
// two different results and no two articles of a dictionary start from the same generator seed.
uint32_t Mix(uint32_t seed, uint32_t id) {
  uint32_t x = seed * 0x9E3779B9u ^ (id + 0x7F4A7C15u);
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  return x;
}

// The coined vocabulary has 2^bits - 1 words, about sixteen per article:
// with Zipf's law most of them stay rare however large the dictionary.
uint32_t CoinedBits(int32_t articles) {
  // Between 8 and 24 bits. For 1000 articles the target is 16000, and 2^14 = 16384 is the first
  // power to reach it, so the result is 14. The 64-bit product cannot overflow for large counts,
  // and the upper limit stops the growth past about a million articles.
  uint32_t bits = 8;
  while (bits < 24 && (int64_t{1} << bits) < int64_t{16} * articles) ++bits;
  return bits;
}

// Coined words: made from syllables chosen by a hash of their index, so
// that a word's index gives the same word in every article.  French ones
// carry accents in about a third of the words, Breton ones c'h and ñ now
// and then; every Breton one holds a c'h, zh or ñ, or a w or k, so that it
// rarely looks French.
std::string Syllables(uint32_t index, uint32_t salt, std::initializer_list<const char*> onsets,
                      std::initializer_list<const char*> vowels, std::initializer_list<const char*> endings) {
  // The hash is the only source of choice here: no random draw is used, so making a word does not
  // move the article's stream. The salt separates the two languages, so that one index gives
  // unrelated French and Breton words. Nothing prevents two indexes from spelling the same word.
  uint32_t h = Mix(salt, index);
  auto take = [&h](auto list) {
    const auto* item = list.begin() + h % list.size();
    // Mixed again after each use, so that one choice does not fix the next. Without this, lists of
    // equal length would give items at the same position.
    h = Mix(h, 0x51ED);
    return std::string(*item);
  };
  std::string word;
  // One to three syllables, each an onset and a vowel, then one ending. An item listed twice, such
  // as "a" among the vowels, comes up more often.
  const uint32_t count = 1 + h % 3;
  h = Mix(h, 0xA11);
  for (uint32_t i = 0; i < count; ++i) word += take(onsets) + take(vowels);
  return word + take(endings);
}

std::string CoinedFrench(uint32_t index) {
  return Ansi(Syllables(index, 0xF7E4C3, {"b", "c", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t", "v", "ch", "tr", "pl"},
                        {"a", "e", "i", "o", "u", "ou", "ai", "a", "e", "i", "o", "u", "é", "è", "a", "ô"},
                        {"tion", "ment", "age", "ure", "eur", "ité", "ence", "isme", "oir", "ette", "ion", "ateur"})
                  .c_str());
}

std::string CoinedBreton(uint32_t index) {
  return Ansi(Syllables(index, 0xB7E70, {"b", "d", "g", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "zh", "c'h", "k"},
                        {"a", "e", "i", "o", "u", "eu", "ou", "a", "e", "o"},
                        {"enn", "er", "ad", "añ", "ez", "ig", "erezh", "iñ", "adur", "ek"})
                  .c_str());
}

// Where the words of a sentence come from: the vocabulary, and in the
// sample's shape now and then a coined word drawn from a long-tailed law:
// an octave of ranks first, then a rank in it.  With every octave as likely
// as any other that would be Zipf's law (rank r drawn with a probability
// near 1/r); the higher of two octaves drawn makes rare words a little more
// common, as a text's many words of middling frequency make them.
class TWordPicker {
 public:
  // Keeps a reference to the caller's generator, so that picked words and the caller's own draws
  // come from one stream; the generator must outlive the picker.
  TWordPicker(TDraw& draw, bool coin, uint32_t bits) : draw_(draw), coin_(coin), bits_(bits) {}

  TDraw& Draw() { return draw_; }

  TNoun Noun() {
    // The known word is drawn even when a coined one replaces it. Without coining, the test below
    // stops before OneIn and a pick costs exactly one draw.
    const TNoun& known = draw_.Pick(Vocabulary().nouns);
    // Two nouns in three are coined when coining is on; for qualifiers and verbs it is one in two.
    if (!coin_ || draw_.OneIn(3)) return known;
    const uint32_t index = CoinedIndex();
    TNoun n = known;
    n.french = CoinedFrench(index);
    // Taken from the index, so a coined noun has the same French gender wherever it appears. The
    // Breton gender stays that of the known noun; the sentences do not use it.
    n.frenchGender = index % 2 ? 'f' : 'm';
    n.breton = CoinedBreton(index);
    n.plural = n.breton + Ansi("où");
    return n;
  }
  TQualifier Qualifier() {
    const TQualifier& known = draw_.Pick(Vocabulary().qualifiers);
    if (!coin_ || !draw_.OneIn(2)) return known;
    const uint32_t index = CoinedIndex();
    const std::string stem = CoinedFrench(index);
    // The French forms share one stem with regular endings, so the masculine and the feminine stay
    // a pair, as Adjective expects.
    return {CoinedBreton(index) + "ek", stem + "al", stem + "ale"};
  }
  TVerb Verb() {
    const TVerb& known = draw_.Pick(Vocabulary().verbs);
    if (!coin_ || !draw_.OneIn(2)) return known;
    const uint32_t index = CoinedIndex();
    return {CoinedBreton(index) + Ansi("añ"), CoinedFrench(index) + "er"};
  }

 private:
  uint32_t CoinedIndex() {
    // With 14 bits, draws of 3 and 9 give octave 9, and the index then falls in 512 to 1023.
    // Octave k comes up with probability (2k + 1) / bits². The maximum is the same whichever
    // argument is evaluated first.
    const uint32_t octave = std::max(draw_.Below(bits_), draw_.Below(bits_));
    // The result runs from 1 to 2^bits - 1. The octave is at most 23, so the shift and the sum fit
    // in 32 bits.
    return (1u << octave) + draw_.Below(1u << octave);
  }

  TDraw& draw_;
  bool coin_;
  uint32_t bits_;
};

// One sentence of a definition.
std::string DefinitionSentence(TWordPicker& pick) {
  const TVocabulary& v = Vocabulary();
  TDraw& draw = pick.Draw();
  // All four words are drawn before the sentence form is chosen, in separate statements that fix
  // their order. Some forms leave words unused, but those words have still taken their draws.
  const TNoun a = pick.Noun();
  const TNoun b = pick.Noun();
  const TVerb verb = pick.Verb();
  const TQualifier q = pick.Qualifier();
  switch (draw.Below(4)) {
    case 0:
      // For example "Imprimer un fichier libre sur le serveur."
      return Capitalized(verb.french) + " " + AnyArticle(draw, a) + " " + Adjective(q, a) + " " +
             draw.Pick(v.prepositions) + " " + Definite(b) + ".";
    case 1:
      // For example "Un logiciel libre qui permet de copier un fichier."
      return Capitalized(Indefinite(a)) + " " + Adjective(q, a) + " " + v.allows + verb.french + " " +
             AnyArticle(draw, b) + ".";
    case 2:
      // For example "Action de copier le fichier du serveur." The opening phrases here and in the
      // default case already start with a capital.
      return v.action + verb.french + " " + Definite(a) + " " + OfDefinite(b) + ".";
    default:
      return draw.OneIn(2) ? v.device + verb.french + " " + AnyArticle(draw, a) + "."
                           : v.whole + OfDefinite(a) + " " + Adjective(q, a) + ".";
  }
}

void AddParagraph(std::vector<TArticleParagraph>& article, std::initializer_list<TArticleRun> runs) {
  // The runs are copied, not moved, because the elements of an initializer list are const. The
  // long loop over the senses in Article builds its paragraphs by hand and moves them instead.
  article.emplace_back(runs);
}

TArticleRun Plain(std::string text) { return {std::move(text), false, false, false}; }
TArticleRun Bold(std::string text) { return {std::move(text), true, false, false}; }
TArticleRun Italic(std::string text) { return {std::move(text), false, true, false}; }

// RTF text of Windows-1252 characters: \ { } escaped, tabs as \tab, every
// character outside printable ASCII as \'hh.
std::string RtfText(const std::string& text) {
  std::string out;
  for (char ch : text) {
    // Needed for the tests and for the hex form: with a signed char, "é" would be negative and
    // would print as ffffffe9 instead of e9.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += ch;
    } else if (c == '\t') {
      // The space ends the control word and is not shown; without it, letters that follow would be
      // read as part of the word.
      out += "\\tab ";
    } else if (c >= ' ' && c <= '~') {
      out += ch;
    } else {
      // Room for the backslash, the quote, two digits and the terminating zero. Line breaks inside
      // a run also take this path, as \'0d and \'0a.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\'%02x", c);
      out += hex;
    }
  }
  return out;
}


}  // namespace

std::string ArticleRtf(const std::vector<TArticleParagraph>& paragraphs) {
  // The declared code page must match the bytes that RtfText writes as hex. The colour table
  // starts with an empty entry, the default colour, so the dark blue used for headings is number
  // 1.
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1036\r\n"
      "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\r\n"
      "{\\colortbl ;\\red0\\green0\\blue128;}\r\n"
      "\\viewkind4\\uc1\\pard\\sa120\\f0\\fs20\r\n";
  for (const TArticleParagraph& paragraph : paragraphs) {
    for (const TArticleRun& run : paragraph) {
      if (!run.Bold && !run.Italic && !run.Heading) {
        rtf += RtfText(run.Text);
        continue;
      }
      // The braces limit the formatting to this run, so nothing has to be switched off afterwards.
      // Sizes are in half-points: 28 is 14 points for a heading, against 10 for the body.
      rtf += '{';
      if (run.Heading) rtf += "\\cf1\\fs28";
      if (run.Bold) rtf += "\\b";
      if (run.Italic) rtf += "\\i";
      // The space ends the last control word and is not shown. The test above guarantees that at
      // least one control word has been written, so it cannot turn into a visible space.
      rtf += ' ' + RtfText(run.Text) + '}';
    }
    // The line break ends the control word, so the plain text of the next paragraph does not run
    // into it.
    rtf += "\\par\r\n";
  }
  rtf += "}\r\n";
  return rtf;
}

std::string ArticlePlainText(const std::vector<TArticleParagraph>& paragraphs) {
  std::string text;
  for (const TArticleParagraph& paragraph : paragraphs) {
    for (const TArticleRun& run : paragraph) text += run.Text;
    // Every paragraph ends with a line break, the last one too. The text stays in Windows-1252.
    text += "\r\n";
  }
  return text;
}

// Lists every headword that can be formed without a suffix: 83 nouns, 38 verbs, 83 × 20 = 1660
// qualified nouns and 83 × 82 = 6806 compounds, 8587 in all. Indexes are 16-bit, so the word lists
// must stay below 65536 entries.
TSyntheticDictionary::TSyntheticDictionary(int32_t articleCount, uint32_t seed, TSyntheticShape shape)
    : article_count_(articleCount), seed_(seed), shape_(shape), coined_bits_(CoinedBits(articleCount)) {
  const TVocabulary& v = Vocabulary();
  const auto nouns = static_cast<uint16_t>(v.nouns.size());
  for (uint16_t i = 0; i < nouns; ++i) shapes_.push_back({tkNoun, i, 0});
  for (uint16_t i = 0; i < v.verbs.size(); ++i) shapes_.push_back({tkVerb, i, 0});
  for (uint16_t i = 0; i < nouns; ++i)
    for (uint16_t j = 0; j < v.qualifiers.size(); ++j) shapes_.push_back({tkQualified, i, j});
  for (uint16_t i = 0; i < nouns; ++i)
    for (uint16_t j = 0; j < nouns; ++j)
      if (i != j) shapes_.push_back({tkCompound, i, j});
  // A Fisher-Yates shuffle of our own: std::shuffle's order is the library's.
  TDraw draw(Mix(seed, 0));
  // Without the shuffle the first 83 articles would all be simple nouns; with it, a small
  // dictionary also mixes the kinds.
  for (size_t i = shapes_.size() - 1; i > 0; --i) std::swap(shapes_[i], shapes_[draw.Below(static_cast<uint32_t>(i + 1))]);
}

TSyntheticDictionary::TTermShape TSyntheticDictionary::ShapeOf(int32_t id) const {
  // Ids start at 1. Past the end of the list the shapes repeat in the same order, and Term tells
  // the repeats apart.
  return shapes_[static_cast<size_t>(id - 1) % shapes_.size()];
}

std::string TSyntheticDictionary::Term(int32_t id) const {
  const TVocabulary& v = Vocabulary();
  TTermShape s = ShapeOf(id);
  std::string term;
  switch (s.kind) {
    case tkNoun: term = v.nouns[s.first].breton; break;
    case tkVerb: term = v.verbs[s.first].breton; break;
    case tkQualified: term = v.nouns[s.first].breton + " " + v.qualifiers[s.second].breton; break;
    default: term = v.nouns[s.first].breton + " " + v.nouns[s.second].breton; break;
  }
  // Past the last shape the terms come round again with a number, or in
  // the sample's shape with a Breton adjective that no term holds
  // otherwise (then a number), since the sample's terms hold no numbers.
  static const char* const kRoundWords[] = {"kozh", "bras", "bihan", "hir", "berr", "izel", "kreñv",
                                            "skañv", "pounner", "buan", "kuzh", "ledan", "moan", "don"};
  // Round 0 covers ids 1 to 8587. Id 8588 has the shape of id 1 with "2" added, or "kozh" in the
  // sample's shape, where numbers begin at round 15 with "16".
  size_t round = static_cast<size_t>(id - 1) / shapes_.size();
  if (round == 0) return term;
  if (shape_.SampleProportions && round <= std::size(kRoundWords)) return term + " " + Ansi(kRoundWords[round - 1]);
  return term + " " + std::to_string(round + 1);
}

TSyntheticArticle TSyntheticDictionary::Article(int32_t id) const {
  const TVocabulary& v = Vocabulary();
  TDraw draw(Mix(seed_, static_cast<uint32_t>(id)));
  TWordPicker pick(draw, shape_.SampleProportions, coined_bits_);
  TTermShape s = ShapeOf(id);
  TSyntheticArticle article;
  article.Id = id;
  article.Term = Term(id);
  // Nouns and verbs get 1 without a draw; a qualified noun or compound gets 1 one time in four.
  article.Main = s.kind == tkNoun || s.kind == tkVerb || draw.OneIn(4) ? 1 : 0;
  std::vector<TArticleParagraph>& p = article.Paragraphs;

  // The headword, its grammar and its French equivalent.
  const TNoun& noun = v.nouns[s.first];
  std::string grammar, equivalent;
  switch (s.kind) {
    case tkVerb:
      grammar = "v.";
      equivalent = v.verbs[s.first].french;
      break;
    case tkNoun:
      // The explicit std::string is needed: adding a char to a literal would move a pointer
      // instead of joining text.
      grammar = std::string("n. ") + noun.gender + ".";
      grammar += ", pl. " + noun.plural;
      equivalent = noun.french;
      break;
    case tkQualified:
      grammar = std::string("n. ") + noun.gender + ".";
      // The plural ending goes on the first noun and the second word stays as it is: "meziantoù
      // frank" beside the French "logiciel libre".
      grammar += ", pl. " + noun.plural + " " + v.qualifiers[s.second].breton;
      equivalent = noun.french + " " + Adjective(v.qualifiers[s.second], noun);
      break;
    default:
      grammar = std::string("n. ") + noun.gender + ".";
      grammar += ", pl. " + noun.plural + " " + v.nouns[s.second].breton;
      // The second noun follows with its article: "teuliad skeudenn" gives "dossier de l'image".
      equivalent = noun.french + " " + OfDefinite(v.nouns[s.second]);
      break;
  }
  AddParagraph(p, {TArticleRun{article.Term, true, false, true}, Plain("  "), Italic(grammar)});
  AddParagraph(p, {Italic(v.french), Bold(equivalent)});

  // Definitions: one to three, or many numbered senses in a long article;
  // in the sample's shape one, two in one article of thirty.
  const bool sample = shape_.SampleProportions;
  // A long article has 400 to 599 senses. Otherwise there are one to three, or in the sample's
  // shape one plus the result of OneIn, which counts as 0 or 1.
  uint32_t senses = IsLongArticle(id) ? 400 + draw.Below(200) : sample ? 1 + draw.OneIn(30) : 1 + draw.Below(3);
  for (uint32_t i = 1; i <= senses; ++i) {
    TArticleParagraph paragraph;
    // A single sense carries no number.
    if (senses > 1) paragraph.push_back(Bold(std::to_string(i) + ". "));
    std::string text = DefinitionSentence(pick);
    if (draw.OneIn(sample ? 2 : 3)) text += " " + DefinitionSentence(pick);
    paragraph.push_back(Plain(text));
    p.push_back(std::move(paragraph));
  }

  // Examples: a Breton phrase and its translation (in the sample's shape,
  // one in one article of four).
  for (uint32_t i = sample ? draw.OneIn(4) : draw.Below(3); i > 0; --i) {
    const TVerb verb = pick.Verb();
    const TNoun object = pick.Noun();
    // For example "Enrollañ ar restr." followed by the translation "Enregistrer le fichier."
    AddParagraph(p, {Italic("Ex. : "), Bold(Capitalized(verb.breton) + " " + BretonDefinite(object.breton) + "."),
                     Plain(v.dash + Capitalized(verb.french) + " " + Definite(object) + ".")});
  }

  // A remark on the word's origin (one article of four in the sample).
  if (draw.OneIn(sample ? 4 : 2)) {
    // Drawn straight from the vocabulary, not through the picker, so this verb is not a coined one
    // even in the sample's shape. It has no link to the headword.
    const TVerb& verb = draw.Pick(v.verbs);
    AddParagraph(p, {Italic("Rem. : "), Plain(v.derived), Italic(verb.breton),
                     Plain(v.openQuote + verb.french + v.closeQuote + ".")});
  }

  // Cross-references to other articles.
  if (article_count_ > 1) {
    TArticleParagraph see{Italic("Voir aussi : ")};
    std::vector<int32_t> seen;
    for (uint32_t i = 1 + draw.Below(3); i > 0; --i) {
      int32_t other = 1 + static_cast<int32_t>(draw.Below(static_cast<uint32_t>(article_count_)));
      // A reference to the article itself or a repeated one is dropped, not drawn again. Article 5
      // drawing 5, 9 and 9 ends with one reference, and the paragraph is left out when none
      // remains.
      if (other == id || std::find(seen.begin(), seen.end(), other) != seen.end()) continue;
      if (!seen.empty()) see.push_back(Plain(", "));
      // Term works from the id alone and takes no draws, so the other article need not be made,
      // and the printed text matches its headword.
      see.push_back(Bold(Term(other)));
      seen.push_back(other);
    }
    see.push_back(Plain("."));
    if (!seen.empty()) p.push_back(std::move(see));
  }
  return article;
}
