// unicode_bench.cpp - the UTF converters beside ICU, glibc iconv and a plain
// widening loop, on corpora of 1 MiB made here.
//
// Five corpora, the same on every run, each 1 << 20 bytes of UTF-8 at most,
// cut at a character boundary: ASCII prose; Latin prose (French, German,
// Spanish) in which about one letter in ten takes two bytes; Chinese and
// Japanese text; emoji-heavy text (four-byte emoji with skin tones, flags,
// joined sequences and spaces); and a text mixing ASCII, Latin, Cyrillic,
// Greek, CJK and emoji sentence by sentence. The 16- and 32-bit converters
// read the same corpora in those forms. A sixth input, "damaged", is the mixed
// corpus with an illegal byte every 64 bytes in its last eighth: every UTF-8
// decoder here stops at the first, so all walk the same seven eighths. It is
// timed for the UTF-8 decoders only and has no check and no goal. No corpus
// holds U+FEFF or U+FFFE: our converters drop those by rule, the peers keep them.
// Short texts for UTF8ToUTF16: 256 texts of at most 8, 32, 128 and 1024 bytes
// cut from the ASCII and the mixed corpus, converted one call each, in turn;
// their goals hold the time of a call against the peer's.
//
// --form=NAME (avx512, avx2, ssse3, sse2, word, plain; best, the default, for the
// public routines) has ours run that form for the whole run through
// unicode_detail's per-form entries. The first lines give the processor's
// features as CPUID and XGETBV report them and the form ours runs.
//
// The peers: ICU's u_strFromUTF8, u_strToUTF32 and u_strFromUTF32 (ICU has no
// UTF-8 to UTF-32 converter, so UTF8ToUTF32 has no ICU peer), glibc iconv, the
// standard library's codecvt facets and utfcpp when the build finds them, and
// on ASCII a plain loop widening each byte, compiled here with the library's
// flags, as the limit there; for the 16- and 32-bit sources, loops widening
// 16-bit units to 32 bits and narrowing 32-bit units to 16, built at -O3.
//
// Before any timing, every converter (ours and each peer) converts every valid
// corpus once, and its output is compared with the corpus in the target form,
// made by the small coder below: a difference is shown loudly, and the
// program then exits 1 after its run, since a timing of a wrong result means
// nothing.
//
// After Google Benchmark's own lines comes a table of GB/s of input per
// converter and corpus, with each peer's GB/s and the ratio vrx speed / peer
// speed (above 1: vrx is faster), and then one line per goal that holds for
// the run: the goals of every form, those of the form that ran (AVX2 and
// AVX-512 have their own), and without --form those of the short texts,
// which hold for the public routines' choice by length. The goals are
// reported, not enforced: the exit code is 0 unless the check failed.
// With --benchmark_repetitions, the table takes the median of the repetitions.
#include <benchmark/benchmark.h>
#include <cpuid.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <codecvt>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "text/unicode.h"

#include "bench_report.h"
#include "bench_text.h"

#if defined(VRX_BENCH_HAVE_ICU)
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#endif
#if __has_include(<utf8cpp/utf8.h>)
#include <utf8cpp/utf8.h>
#define VRX_BENCH_HAVE_UTFCPP 1
#endif

namespace {

constexpr size_t kCorpusBytes = size_t{1} << 20;

using bench::DecodeUTF8;
using bench::EncodeUTF16;
using bench::EncodeUTF8;
using bench::Random;
using bench::UTF8Length;
using bench::Words;

// --- making the corpora -----------------------------------------------------------

struct Writer {
    std::u32string text;
    size_t bytes = 0;
    void Put(char32_t c) {
        text += c;
        bytes += UTF8Length(c);
    }
    void Put(const std::u32string& s) {
        for (const char32_t c : s) Put(c);
    }
    void Put(const char* utf8) { Put(DecodeUTF8(utf8)); }
};


std::u32string Capitalized(std::u32string word) {
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] -= 'a' - 'A';
    return word;
}

// A sentence of `count` words drawn by `next`, with commas here and there and a stop.
template <class NextWord>
void PutSentence(Random& random, Writer& out, size_t count, NextWord next, bool capitalize) {
    for (size_t i = 0; i < count; ++i) {
        const std::u32string& word = next();
        out.Put(i == 0 && capitalize ? Capitalized(word) : word);
        if (i + 1 < count) out.Put(random.Chance(0.1) ? ", " : " ");
    }
    out.Put(random.Chance(0.1) ? "?" : ".");
    out.Put(random.Chance(0.15) ? '\n' : ' ');
}

void AsciiSentence(Random& random, Writer& out) {
    static const auto kWords = Words({
        "the", "of", "and", "to", "in", "is", "that", "it", "was", "for", "on", "are", "with", "as", "they",
        "be", "at", "one", "have", "this", "from", "by", "hot", "word", "but", "what", "some", "we", "can",
        "out", "other", "were", "all", "there", "when", "up", "use", "your", "how", "said", "each", "which",
        "their", "time", "will", "way", "about", "many", "then", "them", "write", "would", "like", "so",
        "these", "her", "long", "make", "thing", "see", "him", "two", "has", "look", "more", "day", "could",
        "come", "did", "number", "sound", "most", "people", "water", "river", "morning", "window", "garden",
        "letter", "country", "question", "mountain", "evening", "quietly", "together", "2024", "17", "42",
    });
    auto next = [&]() -> const std::u32string& { return random.Pick(kWords); };
    PutSentence(random, out, 6 + random.Below(14), next, true);
}

// Words of one language: those in ASCII and those with a two-byte letter, and
// how often to take one of the latter for one letter in ten to be two-byte.
struct Language {
    std::vector<std::u32string> plain, accented;
    double accentedChance = 0;
};

Language MakeLanguage(std::vector<std::u32string> plain, std::vector<std::u32string> accented) {
    auto mean = [](const std::vector<std::u32string>& words, bool twoByteOnly) {
        double sum = 0;
        for (const auto& word : words) {
            for (const char32_t c : word) sum += !twoByteOnly || UTF8Length(c) == 2;
        }
        return sum / static_cast<double>(words.size());
    };
    // share = p * A / (p * La + (1 - p) * Lp), solved for p at share 0.1
    const double lettersPlain = mean(plain, false);
    const double lettersAccented = mean(accented, false);
    const double twoByteAccented = mean(accented, true);
    const double share = 0.1;
    Language language{std::move(plain), std::move(accented), 0};
    language.accentedChance =
        share * lettersPlain / (twoByteAccented - share * lettersAccented + share * lettersPlain);
    return language;
}

const std::vector<Language>& LatinLanguages() {
    static const std::vector<Language> kLanguages = {
        MakeLanguage(Words({"le", "la", "les", "de", "des", "et", "un", "une", "dans", "pour", "avec", "sur",
                            "par", "nous", "vous", "ils", "est", "sont", "mais", "plus", "tout", "temps",
                            "maison", "jardin", "ville", "soir", "matin", "livre", "rue", "pain", "vin",
                            "homme", "femme", "enfant", "jour", "nuit", "chemin", "petit", "grand", "beau",
                            "main", "coeur", "pays", "mer", "monde", "ami", "porte", "table", "chose"}),
                     Words({"été", "très", "où", "à", "déjà", "première", "après", "français", "église",
                            "théâtre", "forêt", "château", "fenêtre", "élève", "café", "hôtel", "côté", "même",
                            "réponse", "différent", "deuxième", "naïf", "Noël", "garçon", "leçon", "déçu",
                            "intérêt", "préféré", "là", "frère", "mère", "père", "lumière", "rivière", "année",
                            "idée", "écrire", "détail", "bœuf", "cœur"})),
        MakeLanguage(Words({"und", "der", "die", "das", "ist", "nicht", "ein", "eine", "mit", "auf", "wir",
                            "Haus", "Stadt", "Zeit", "Wasser", "Buch", "Kind", "Weg", "Abend", "Morgen",
                            "immer", "heute", "gestern", "sehr", "viel", "Land", "Freund", "Arbeit", "Himmel",
                            "Garten", "Fenster", "Winter", "Sommer", "wieder", "schon", "noch", "dann"}),
                     Words({"für", "über", "schön", "Mädchen", "größer", "Straße", "Füße", "müde", "Bäume",
                            "hören", "Tür", "Brücke", "fünf", "Männer", "Käse", "Grüße", "weiß", "später",
                            "natürlich", "Gemüse", "Bücher", "Zürich", "Österreich", "Übung", "Äpfel", "früh",
                            "Glück", "können", "möchte", "gehört"})),
        MakeLanguage(Words({"el", "la", "los", "las", "de", "que", "y", "en", "un", "una", "por", "con", "para",
                            "casa", "perro", "ciudad", "tiempo", "mundo", "agua", "libro", "noche", "tarde",
                            "siempre", "grande", "camino", "puerta", "amigo", "trabajo", "ventana", "calle",
                            "luna", "tierra", "madre", "padre", "hermano", "mesa", "verde"}),
                     Words({"más", "también", "está", "así", "después", "año", "niño", "mañana", "español",
                            "corazón", "canción", "música", "última", "país", "árbol", "fácil", "difícil",
                            "señor", "montaña", "pequeño", "jamás", "sí", "qué", "cómo", "aquí", "allí",
                            "teléfono", "pingüino"})),
    };
    return kLanguages;
}

void LatinSentence(Random& random, Writer& out) {
    const Language& language = random.Pick(LatinLanguages());
    PutSentence(random, out, 6 + random.Below(14), [&]() -> const std::u32string& {
        return random.Chance(language.accentedChance) ? random.Pick(language.accented) : random.Pick(language.plain);
    }, true);
}

void CyrillicSentence(Random& random, Writer& out) {
    static const auto kWords = Words({"и", "в", "не", "на", "я", "что", "тот", "быть", "с", "он", "город",
                                      "дом", "время", "человек", "день", "рука", "работа", "слово", "место",
                                      "вопрос", "сторона", "страна", "мир", "случай", "голова", "ребёнок",
                                      "сила", "конец", "вид", "система", "часть", "вечер", "окно", "река"});
    auto next = [&]() -> const std::u32string& { return random.Pick(kWords); };
    PutSentence(random, out, 5 + random.Below(10), next, false);
}

void GreekSentence(Random& random, Writer& out) {
    static const auto kWords = Words({"και", "το", "η", "ο", "να", "είναι", "σε", "με", "για", "από", "που",
                                      "δεν", "θα", "σπίτι", "πόλη", "χρόνος", "άνθρωπος", "ημέρα", "νερό",
                                      "βιβλίο", "θάλασσα", "ήλιος", "δρόμος", "φίλος", "καλός", "μεγάλος"});
    auto next = [&]() -> const std::u32string& { return random.Pick(kWords); };
    PutSentence(random, out, 5 + random.Below(10), next, false);
}

void CJKSentence(Random& random, Writer& out) {
    static const std::u32string kHanzi = DecodeUTF8(
        "的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小"
        "么心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知民"
        "样现分将外但身些与高意进把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新什"
        "打便位因重被走电四第门相次东政海口使教西再平真听世气信北少关并内加化由却代军产入先山五太水万市眼体别处");
    static const std::u32string kKanji = DecodeUTF8(
        "日本語今時間私自分先生学校会社電車駅東京大阪友達家族仕事天気雨雪春夏秋冬朝昼夜食物水茶店町山川花海空");
    static const std::u32string kHiragana = DecodeUTF8(
        "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんがぎぐげご"
        "ざじずぜぞだでどばびぶべぼぱぴぷぺぽっゃゅょ");
    static const std::u32string kKatakana = DecodeUTF8(
        "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワンガギグゲゴザ"
        "ジズゼゾダデドバビブベボパピプペポッャュョー");
    auto run = [&](const std::u32string& from, size_t count) {
        for (size_t i = 0; i < count; ++i) out.Put(from[random.Below(from.size())]);
    };
    if (random.Chance(0.5)) {  // Chinese
        const size_t clauses = 1 + random.Below(3);
        for (size_t i = 0; i < clauses; ++i) {
            run(kHanzi, 4 + random.Below(10));
            if (i + 1 < clauses) out.Put("，");
        }
        out.Put(random.Chance(0.1) ? "？" : random.Chance(0.05) ? "！" : "。");
    } else {  // Japanese
        const bool quoted = random.Chance(0.1);
        if (quoted) out.Put("「");
        const size_t phrases = 2 + random.Below(5);
        for (size_t i = 0; i < phrases; ++i) {
            if (random.Chance(0.2)) {
                run(kKatakana, 2 + random.Below(5));
            } else {
                run(kKanji, 1 + random.Below(3));
            }
            run(kHiragana, 1 + random.Below(4));
            if (i + 1 < phrases && random.Chance(0.2)) out.Put("、");
        }
        out.Put(quoted ? "」" : "。");
    }
    if (random.Chance(0.08)) out.Put('\n');
}

void EmojiRun(Random& random, Writer& out) {
    static const std::vector<std::pair<char32_t, char32_t>> kRanges = {
        {0x1F600, 0x1F64F}, {0x1F300, 0x1F3FA}, {0x1F400, 0x1F4FF}, {0x1F680, 0x1F6C5}, {0x1F90C, 0x1F9FF}};
    constexpr char32_t kJoiner = 0x200D, kVariation = 0xFE0F;
    const size_t count = 1 + random.Below(6);
    for (size_t i = 0; i < count; ++i) {
        const size_t kind = random.Below(20);
        if (kind < 14) {  // one emoji
            const auto& range = random.Pick(kRanges);
            out.Put(range.first + static_cast<char32_t>(random.Below(range.second - range.first + 1)));
        } else if (kind < 16) {  // a hand or a person with a skin tone
            out.Put(static_cast<char32_t>(0x1F44B + random.Below(6)));
            out.Put(static_cast<char32_t>(0x1F3FB + random.Below(5)));
        } else if (kind == 16) {  // a family, joined
            const size_t members = 2 + random.Below(3);
            for (size_t m = 0; m < members; ++m) {
                if (m > 0) out.Put(kJoiner);
                out.Put(static_cast<char32_t>(m < 2 ? 0x1F468 + random.Below(2) : 0x1F466 + random.Below(2)));
            }
        } else if (kind == 17) {  // a flag: two regional indicators
            out.Put(static_cast<char32_t>(0x1F1E6 + random.Below(26)));
            out.Put(static_cast<char32_t>(0x1F1E6 + random.Below(26)));
        } else if (kind == 18) {  // a couple with a heart
            out.Put(static_cast<char32_t>(0x1F468 + random.Below(2)));
            out.Put(kJoiner);
            out.Put(0x2764);
            out.Put(kVariation);
            out.Put(kJoiner);
            out.Put(static_cast<char32_t>(0x1F468 + random.Below(2)));
        } else if (random.Chance(0.5)) {  // a person at work
            out.Put(0x1F9D1);
            out.Put(kJoiner);
            static const std::vector<char32_t> kTools = {0x1F680, 0x1F4BB, 0x1F373, 0x1F527, 0x1F3A8, 0x1F52C};
            out.Put(random.Pick(kTools));
        } else {  // a symbol with its emoji form
            static const std::vector<char32_t> kSymbols = {0x2764, 0x2600, 0x2601, 0x263A, 0x2708, 0x2B50};
            out.Put(random.Pick(kSymbols));
            out.Put(kVariation);
        }
    }
    out.Put(random.Chance(0.05) ? '\n' : ' ');
}

void MixedSentence(Random& random, Writer& out) {
    switch (random.Below(6)) {
        case 0: AsciiSentence(random, out); break;
        case 1: LatinSentence(random, out); break;
        case 2: CyrillicSentence(random, out); break;
        case 3: GreekSentence(random, out); break;
        case 4: CJKSentence(random, out); break;
        default: EmojiRun(random, out); break;
    }
}

// One short text of a short-text corpus: where it starts in the corpus's
// UTF-8 and UTF-16, and its length in each.
struct Piece {
    size_t at8, bytes, at16, units;
};

struct Corpus {
    std::string name;
    std::string utf8;
    std::u16string utf16;  // valid corpora only
    std::u32string utf32;  // valid corpora only
    bool valid = true;
    bool ascii = false;
    // A short-text corpus: the texts laid end to end, each converted by a
    // call of its own (UTF8ToUTF16 only); empty for the corpora of 1 MiB.
    std::vector<Piece> pieces;
    size_t pieceBytes = 0;  // the length the texts are cut to
};

// Sentences from `sentence` up to kCorpusBytes of UTF-8, cut at the last character that fits.
template <class Sentence>
Corpus MakeCorpus(const char* name, uint64_t seed, Sentence sentence) {
    Random random(seed);
    Writer out;
    while (out.bytes < kCorpusBytes) sentence(random, out);
    size_t keep = 0;
    for (size_t bytes = 0; keep < out.text.size() && bytes + UTF8Length(out.text[keep]) <= kCorpusBytes; ++keep) {
        bytes += UTF8Length(out.text[keep]);
    }
    out.text.resize(keep);
    Corpus corpus;
    corpus.name = name;
    corpus.utf8 = EncodeUTF8(out.text);
    corpus.utf16 = EncodeUTF16(out.text);
    corpus.utf32 = std::move(out.text);
    return corpus;
}

// The lengths of the short texts, and how many of each are taken: the calls
// cycle through them, so that no one text is all the branches see.
constexpr size_t kShortBytes[] = {8, 32, 128, 1024};
constexpr size_t kShortTexts = 256;

// kShortTexts texts of at most `bytes` bytes each from `from`, taken at
// places spread over it, each cut at character boundaries on both ends.
Corpus ShortTexts(const Corpus& from, size_t bytes) {
    Corpus corpus;
    corpus.name = from.name + std::to_string(bytes);
    corpus.ascii = from.ascii;
    corpus.pieceBytes = bytes;
    // the code points of `from` with their UTF-8 offsets
    std::vector<size_t> offsets(from.utf32.size() + 1);
    for (size_t i = 0; i < from.utf32.size(); ++i) offsets[i + 1] = offsets[i] + UTF8Length(from.utf32[i]);
    const size_t stride = from.utf32.size() / kShortTexts;
    for (size_t k = 0; k < kShortTexts; ++k) {
        size_t first = k * stride, end = first;
        while (end < from.utf32.size() && offsets[end + 1] - offsets[first] <= bytes) ++end;
        const std::u32string text = from.utf32.substr(first, end - first);
        const std::string utf8 = EncodeUTF8(text);
        const std::u16string utf16 = EncodeUTF16(text);
        corpus.pieces.push_back({corpus.utf8.size(), utf8.size(), corpus.utf16.size(), utf16.size()});
        corpus.utf8 += utf8;
        corpus.utf16 += utf16;
        corpus.utf32 += text;
    }
    return corpus;
}

std::vector<Corpus> MakeCorpora() {
    std::vector<Corpus> corpora;
    corpora.push_back(MakeCorpus("ascii", 1, AsciiSentence));
    corpora.back().ascii = true;
    corpora.push_back(MakeCorpus("latin", 2, LatinSentence));
    corpora.push_back(MakeCorpus("cjk", 3, CJKSentence));
    corpora.push_back(MakeCorpus("emoji", 4, EmojiRun));
    corpora.push_back(MakeCorpus("mixed", 5, MixedSentence));
    Corpus damaged;
    damaged.name = "damaged";
    damaged.utf8 = corpora.back().utf8;
    damaged.valid = false;
    for (size_t at = damaged.utf8.size() * 7 / 8; at < damaged.utf8.size(); at += 64) damaged.utf8[at] = '\xFF';
    corpora.push_back(std::move(damaged));
    for (const size_t bytes : kShortBytes) corpora.push_back(ShortTexts(corpora[0], bytes));
    for (const size_t bytes : kShortBytes) corpora.push_back(ShortTexts(corpora[4], bytes));
    return corpora;
}

bool IsLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c < 0x800 && c != 0xD7 && c != 0xF7);
}

void PrintCorpora(const std::vector<Corpus>& corpora) {
    std::printf("corpora (UTF-8 bytes, characters, and the share of characters of 1/2/3/4 bytes):\n");
    for (const auto& corpus : corpora) {
        if (!corpus.pieces.empty()) {
            std::printf("  %-8s %8zu texts of %zu bytes at most from the %s corpus (%.1f bytes on average)\n",
                        corpus.name.c_str(), corpus.pieces.size(), corpus.pieceBytes, corpus.ascii ? "ascii" : "mixed",
                        static_cast<double>(corpus.utf8.size()) / static_cast<double>(corpus.pieces.size()));
            continue;
        }
        if (!corpus.valid) {
            std::printf("  %-8s %8zu bytes: the mixed corpus with an illegal byte every 64 in its last eighth\n",
                        corpus.name.c_str(), corpus.utf8.size());
            continue;
        }
        std::array<size_t, 5> byLength{};
        for (const char32_t c : corpus.utf32) ++byLength[UTF8Length(c)];
        const double characters = static_cast<double>(corpus.utf32.size());
        std::printf("  %-8s %8zu bytes, %8zu characters: %5.1f%% %5.1f%% %5.1f%% %5.1f%%\n", corpus.name.c_str(),
                    corpus.utf8.size(), corpus.utf32.size(), 100 * byLength[1] / characters,
                    100 * byLength[2] / characters, 100 * byLength[3] / characters, 100 * byLength[4] / characters);
        if (corpus.name == "latin") {
            size_t letters = 0, twoByte = 0;
            for (const char32_t c : corpus.utf32) {
                letters += IsLetter(c);
                twoByte += IsLetter(c) && UTF8Length(c) == 2;
            }
            std::printf("  %-8s two-byte letters: %.1f%% of the letters (%.1f%% of all characters)\n", "",
                        100.0 * static_cast<double>(twoByte) / static_cast<double>(letters),
                        100.0 * static_cast<double>(twoByte) / characters);
        }
    }
}

// --- the converters -------------------------------------------------------------------

// Reads `bytes` bytes at `in`, writes at `out`, which has room for `outBytes`
// bytes, and gives the number of units written.
using ConvertFn = size_t (*)(const void* in, size_t bytes, void* out, size_t outBytes);

// The ASCII limit: the plain loop widening each byte to a unit, compiled with
// the library's flags into whatever the compiler makes of it. Out of line, so
// that every call walks the whole input; it stores a zero after the text as
// ours do.
template <class Unit>
__attribute__((noinline)) size_t Widen(const uint8_t* in, size_t count, Unit* out) {
    for (size_t i = 0; i < count; ++i) out[i] = in[i];
    out[count] = 0;
    return count;
}

// The same loop vectorised whatever the build's level: at -O2 GCC leaves it
// a byte at a time, and the limit that ASCII text should be held against is
// the loop at full speed.
template <class Unit>
__attribute__((noinline, optimize("O3"))) size_t WidenVectorised(const uint8_t* in, size_t count, Unit* out) {
    for (size_t i = 0; i < count; ++i) out[i] = in[i];
    out[count] = 0;
    return count;
}

// The limits of the 16- and 32-bit converters: the loops widening each
// 16-bit unit to 32 bits and narrowing each 32-bit unit to 16, built at -O3
// as above. Neither knows surrogates: they are limits, not converters, and
// are timed on every valid corpus but not checked.
__attribute__((noinline, optimize("O3"))) size_t WidenUnits(const char16_t* in, size_t count, char32_t* out) {
    for (size_t i = 0; i < count; ++i) out[i] = in[i];
    out[count] = 0;
    return count;
}

__attribute__((noinline, optimize("O3"))) size_t NarrowUnits(const char32_t* in, size_t count, char16_t* out) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char16_t>(in[i]);
    out[count] = 0;
    return count;
}

// --- the form ours runs -------------------------------------------------------------

// The forms --form names, in the order the library prefers them.
struct FormName {
    const char* name;
    vrx::unicode_detail::Path path;
};
const FormName kFormNames[] = {
    {"avx512", vrx::unicode_detail::Path::kAvx512},
    {"avx2", vrx::unicode_detail::Path::kAvx2}, {"ssse3", vrx::unicode_detail::Path::kSsse3},
    {"sse2", vrx::unicode_detail::Path::kSse2}, {"word", vrx::unicode_detail::Path::kWord},
    {"plain", vrx::unicode_detail::Path::kPlain},
};

// The form forced by --form, or none: ours then runs the public routines.
bool gForced = false;
vrx::unicode_detail::Path gForcedPath = vrx::unicode_detail::Path::kPlain;

// The name of the form the public routines run on this processor for texts
// of some length: the first available in the library's order.
const char* BestFormName() {
    for (const FormName& form : kFormNames) {
        if (vrx::unicode_detail::PathAvailable(form.path)) return form.name;
    }
    return "plain";
}

const char* FormNameOf(vrx::unicode_detail::Path path) {
    for (const FormName& form : kFormNames) {
        if (form.path == path) return form.name;
    }
    return "?";
}

// What CPUID and XGETBV report of the features the forms are chosen by.
void PrintProcessor() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    bool ssse3 = false, osxsave = false, avx = false;
    if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
        ssse3 = (c & bit_SSSE3) != 0;
        osxsave = (c & bit_OSXSAVE) != 0;
        avx = (c & bit_AVX) != 0;
    }
    unsigned xcr0 = 0;
    if (osxsave) {
        unsigned high = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    }
    unsigned b7 = 0, c7 = 0;
    if (__get_cpuid_max(0, nullptr) >= 7) __cpuid_count(7, 0, a, b7, c7, d);
    auto yes = [](bool on) { return on ? "yes" : "no"; };
    const bool wideSaved = (xcr0 & 0x06) == 0x06;   // SSE and AVX state
    const bool zmmSaved = (xcr0 & 0xE6) == 0xE6;    // and the opmask and 512-bit state
    std::printf("processor (CPUID): ssse3 %s, avx %s, avx2 %s, avx512f %s, avx512bw %s, avx512vl %s, "
                "avx512vbmi %s, avx512vbmi2 %s\n",
                yes(ssse3), yes(avx), yes((b7 & bit_AVX2) != 0), yes((b7 & (1u << 16)) != 0),
                yes((b7 & (1u << 30)) != 0), yes((b7 & (1u << 31)) != 0), yes((c7 & (1u << 1)) != 0),
                yes((c7 & (1u << 6)) != 0));
    std::printf("system (XGETBV): %s, AVX state saved %s, AVX-512 state saved %s\n",
                osxsave ? "read" : "not available", yes(wideSaved), yes(zmmSaved));
    if (gForced) {
        std::printf("vrx: the %s form, forced (--form): unicode_detail::*On(%s, ...) in place of the public "
                    "routines%s\n",
                    FormNameOf(gForcedPath), FormNameOf(gForcedPath),
                    vrx::unicode_detail::PathAvailable(gForcedPath) ? "" : "; NOT available here, so the plain form runs");
    } else {
        std::printf("vrx: the public routines, which run the %s form here\n", BestFormName());
    }
}

// Takes --form=NAME out of the arguments. False, with a message, for a name
// it does not know.
bool TakeFormArgument(int& argc, char** argv) {
    return bench::TakeFormArguments(argc, argv, [](const std::string& name) {
        if (name == "best") {
            gForced = false;
            return true;
        }
        for (const FormName& form : kFormNames) {
            if (name == form.name) {
                gForced = true;
                gForcedPath = form.path;
                return true;
            }
        }
        std::fprintf(stderr, "unicode_bench: --form=%s: this build has no such form (best", name.c_str());
        for (const FormName& form : kFormNames) std::fprintf(stderr, ", %s", form.name);
        std::fprintf(stderr, ")\n");
        return false;
    });
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    size_t Convert(const void* in, size_t bytes, void* out, size_t outBytes, size_t unit) const {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return 0;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* inAt = const_cast<char*>(static_cast<const char*>(in));
        char* outAt = static_cast<char*>(out);
        size_t inLeft = bytes, outLeft = outBytes;
        iconv(cd_, &inAt, &inLeft, &outAt, &outLeft);
        return (outBytes - outLeft) / unit;
    }

private:
    iconv_t cd_;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
template <class Facet, class Unit>
size_t CodecvtIn(const void* in, size_t bytes, void* out, size_t outBytes) {
    static const Facet facet;
    std::mbstate_t state{};
    const char* from = static_cast<const char*>(in);
    const char* fromNext = from;
    Unit* to = static_cast<Unit*>(out);
    Unit* toNext = to;
    facet.in(state, from, from + bytes, fromNext, to, to + outBytes / sizeof(Unit), toNext);
    return static_cast<size_t>(toNext - to);
}
using CodecvtUTF16 = std::codecvt_utf8_utf16<char16_t>;
using CodecvtUTF32 = std::codecvt_utf8<char32_t>;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

enum class Form { kUTF8, kUTF16, kUTF32 };

struct Implementation {
    const char* name;
    ConvertFn run;
    bool asciiOnly = false;  // the byte-widening loop
    bool timed = true;       // false: in the check only
    bool limit = false;      // the unit-widening and -narrowing loops: timed, never checked
};

struct Conversion {
    const char* name;
    Form from, to;
    std::vector<Implementation> implementations;  // ours first
};

// The peer columns of the table, in this order.
const char* const kPeers[] = {"widen", "widen-O3", "narrow-O3", "icu", "iconv", "codecvt", "utfcpp"};

std::vector<Conversion> MakeConversions() {
    std::vector<Conversion> conversions;

    Conversion to16{"UTF8ToUTF16", Form::kUTF8, Form::kUTF16, {}};
    to16.implementations.push_back({"vrx", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        const auto* from = static_cast<const uint8_t*>(in);
        auto* to = static_cast<char16_t*>(out);
        const auto count = static_cast<uint32_t>(bytes);
        return gForced ? vrx::unicode_detail::UTF8ToUTF16On(gForcedPath, from, count, to)
                       : vrx::UTF8ToUTF16(from, count, to);
    }});
    to16.implementations.push_back({"widen", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        return Widen(static_cast<const uint8_t*>(in), bytes, static_cast<char16_t*>(out));
    }, true});
    to16.implementations.push_back({"widen-O3", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        return WidenVectorised(static_cast<const uint8_t*>(in), bytes, static_cast<char16_t*>(out));
    }, true});
#if defined(VRX_BENCH_HAVE_ICU)
    to16.implementations.push_back({"icu", [](const void* in, size_t bytes, void* out, size_t outBytes) -> size_t {
        UErrorCode error = U_ZERO_ERROR;
        int32_t length = 0;
        u_strFromUTF8(static_cast<UChar*>(out), static_cast<int32_t>(outBytes / 2), &length,
                      static_cast<const char*>(in), static_cast<int32_t>(bytes), &error);
        return U_SUCCESS(error) ? static_cast<size_t>(length) : 0;
    }});
#endif
    to16.implementations.push_back({"iconv", [](const void* in, size_t bytes, void* out, size_t outBytes) -> size_t {
        static const Iconv cd("UTF-16LE", "UTF-8");
        return cd.Convert(in, bytes, out, outBytes, 2);
    }});
    to16.implementations.push_back({"codecvt", CodecvtIn<CodecvtUTF16, char16_t>});
#if defined(VRX_BENCH_HAVE_UTFCPP)
    to16.implementations.push_back({"utfcpp", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        const char* from = static_cast<const char*>(in);
        auto* to = static_cast<char16_t*>(out);
        try {
            return static_cast<size_t>(utf8::utf8to16(from, from + bytes, to) - to);
        } catch (const utf8::exception&) {
            return 0;
        }
    }});
#endif
    conversions.push_back(std::move(to16));

    Conversion to32{"UTF8ToUTF32", Form::kUTF8, Form::kUTF32, {}};
    to32.implementations.push_back({"vrx", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        const auto* from = static_cast<const uint8_t*>(in);
        auto* to = static_cast<char32_t*>(out);
        const auto count = static_cast<uint32_t>(bytes);
        return gForced ? vrx::unicode_detail::UTF8ToUTF32On(gForcedPath, from, count, to)
                       : vrx::UTF8ToUTF32(from, count, to);
    }});
    to32.implementations.push_back({"widen", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        return Widen(static_cast<const uint8_t*>(in), bytes, static_cast<char32_t*>(out));
    }, true});
    to32.implementations.push_back({"widen-O3", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        return WidenVectorised(static_cast<const uint8_t*>(in), bytes, static_cast<char32_t*>(out));
    }, true});
#if defined(VRX_BENCH_HAVE_ICU)
    // ICU has no UTF-8 to UTF-32 converter (u_strToUTF32 reads UTF-16), so it
    // is no peer here; its two steps through UTF-16 still serve the check.
    to32.implementations.push_back({"icu", [](const void* in, size_t bytes, void* out, size_t outBytes) -> size_t {
        std::vector<UChar> middle(bytes + 1);
        UErrorCode error = U_ZERO_ERROR;
        int32_t length = 0;
        u_strFromUTF8(middle.data(), static_cast<int32_t>(middle.size()), &length, static_cast<const char*>(in),
                      static_cast<int32_t>(bytes), &error);
        if (U_FAILURE(error)) return 0;
        u_strToUTF32(static_cast<UChar32*>(out), static_cast<int32_t>(outBytes / 4), &length, middle.data(), length,
                     &error);
        return U_SUCCESS(error) ? static_cast<size_t>(length) : 0;
    }, false, false});
#endif
    to32.implementations.push_back({"iconv", [](const void* in, size_t bytes, void* out, size_t outBytes) -> size_t {
        static const Iconv cd("UTF-32LE", "UTF-8");
        return cd.Convert(in, bytes, out, outBytes, 4);
    }});
    to32.implementations.push_back({"codecvt", CodecvtIn<CodecvtUTF32, char32_t>});
#if defined(VRX_BENCH_HAVE_UTFCPP)
    to32.implementations.push_back({"utfcpp", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        const char* from = static_cast<const char*>(in);
        auto* to = static_cast<char32_t*>(out);
        try {
            return static_cast<size_t>(utf8::utf8to32(from, from + bytes, to) - to);
        } catch (const utf8::exception&) {
            return 0;
        }
    }});
#endif
    conversions.push_back(std::move(to32));

    Conversion from16{"UTF16ToUTF32", Form::kUTF16, Form::kUTF32, {}};
    from16.implementations.push_back({"vrx", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        const auto* from = static_cast<const char16_t*>(in);
        auto* to = static_cast<char32_t*>(out);
        const auto count = static_cast<uint32_t>(bytes / 2);
        return gForced ? vrx::unicode_detail::UTF16ToUTF32On(gForcedPath, from, count, to)
                       : vrx::UTF16ToUTF32(from, count, to);
    }});
    from16.implementations.push_back({"widen-O3", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        return WidenUnits(static_cast<const char16_t*>(in), bytes / 2, static_cast<char32_t*>(out));
    }, false, true, true});
#if defined(VRX_BENCH_HAVE_ICU)
    from16.implementations.push_back({"icu", [](const void* in, size_t bytes, void* out, size_t outBytes) -> size_t {
        UErrorCode error = U_ZERO_ERROR;
        int32_t length = 0;
        u_strToUTF32(static_cast<UChar32*>(out), static_cast<int32_t>(outBytes / 4), &length,
                     static_cast<const UChar*>(in), static_cast<int32_t>(bytes / 2), &error);
        return U_SUCCESS(error) ? static_cast<size_t>(length) : 0;
    }});
#endif
    from16.implementations.push_back({"iconv", [](const void* in, size_t bytes, void* out, size_t outBytes) -> size_t {
        static const Iconv cd("UTF-32LE", "UTF-16LE");
        return cd.Convert(in, bytes, out, outBytes, 4);
    }});
    conversions.push_back(std::move(from16));

    Conversion from32{"UTF32ToUTF16", Form::kUTF32, Form::kUTF16, {}};
    from32.implementations.push_back({"vrx", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        const auto* from = static_cast<const char32_t*>(in);
        auto* to = static_cast<char16_t*>(out);
        return static_cast<size_t>(gForced ? vrx::unicode_detail::UTF32ToUTF16On(gForcedPath, from, bytes / 4, to)
                                           : vrx::UTF32ToUTF16(from, bytes / 4, to));
    }});
    from32.implementations.push_back({"narrow-O3", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
        return NarrowUnits(static_cast<const char32_t*>(in), bytes / 4, static_cast<char16_t*>(out));
    }, false, true, true});
#if defined(VRX_BENCH_HAVE_ICU)
    from32.implementations.push_back({"icu", [](const void* in, size_t bytes, void* out, size_t outBytes) -> size_t {
        UErrorCode error = U_ZERO_ERROR;
        int32_t length = 0;
        u_strFromUTF32(static_cast<UChar*>(out), static_cast<int32_t>(outBytes / 2), &length,
                       static_cast<const UChar32*>(in), static_cast<int32_t>(bytes / 4), &error);
        return U_SUCCESS(error) ? static_cast<size_t>(length) : 0;
    }});
#endif
    from32.implementations.push_back({"iconv", [](const void* in, size_t bytes, void* out, size_t outBytes) -> size_t {
        static const Iconv cd("UTF-16LE", "UTF-32LE");
        return cd.Convert(in, bytes, out, outBytes, 2);
    }});
    conversions.push_back(std::move(from32));
    return conversions;
}

// The input of `conversion` in `corpus`: its address and size in bytes.
std::pair<const void*, size_t> SourceOf(const Conversion& conversion, const Corpus& corpus) {
    switch (conversion.from) {
        case Form::kUTF16: return {corpus.utf16.data(), corpus.utf16.size() * 2};
        case Form::kUTF32: return {corpus.utf32.data(), corpus.utf32.size() * 4};
        case Form::kUTF8: break;
    }
    return {corpus.utf8.data(), corpus.utf8.size()};
}

// The short texts go to UTF8ToUTF16 only, and there to ours, the widening
// loop (ASCII) and ICU.
bool Applies(const Conversion& conversion, const Implementation& implementation, const Corpus& corpus) {
    if (implementation.asciiOnly && !corpus.ascii) return false;
    if (!corpus.pieces.empty()) {
        const std::string name = implementation.name;
        return conversion.from == Form::kUTF8 && conversion.to == Form::kUTF16 &&
               (name == "vrx" || name == "icu" || name == "widen-O3");
    }
    return corpus.valid || conversion.from == Form::kUTF8;
}

// Room for the largest output of any conversion: 4 bytes per input byte, and the zero.
std::vector<char32_t> OutputFor(size_t inputBytes) { return std::vector<char32_t>(inputBytes + 4); }

// --- the check --------------------------------------------------------------------------

// Compares `count` units at `actual` with `expected`; on a difference, says where.
template <class Unit>
bool SameText(const std::basic_string<Unit>& expected, const void* actual, size_t count, std::string& why) {
    const Unit* units = static_cast<const Unit*>(actual);
    const size_t common = std::min(count, expected.size());
    size_t at = 0;
    while (at < common && units[at] == expected[at]) ++at;
    if (at == common && count == expected.size()) return true;
    char line[160];
    if (at < common) {
        std::snprintf(line, sizeof(line), "%zu units for %zu expected; first difference at unit %zu: 0x%X for 0x%X",
                      count, expected.size(), at, static_cast<unsigned>(units[at]),
                      static_cast<unsigned>(expected[at]));
    } else {
        std::snprintf(line, sizeof(line), "%zu units for %zu expected, equal as far as both go", count,
                      expected.size());
    }
    why = line;
    return false;
}

// Runs every implementation once on every valid corpus and compares its output
// with the corpus in the target form. Gives the number of differences, each shown loudly.
int CheckOutputs(const std::vector<Conversion>& conversions, const std::vector<Corpus>& corpora) {
    int differences = 0;
    std::printf("\ncheck (each output against the corpus in the target form, before any timing):\n");
    for (const auto& conversion : conversions) {
        std::vector<std::string> right, wrong;
        for (const auto& corpus : corpora) {
            if (!corpus.valid) continue;
            const auto [in, bytes] = SourceOf(conversion, corpus);
            for (const auto& implementation : conversion.implementations) {
                if (implementation.limit || !Applies(conversion, implementation, corpus)) continue;
                std::string why;
                bool same = true;
                if (!corpus.pieces.empty()) {
                    // each short text by a call of its own, against its part of the text
                    for (const Piece& piece : corpus.pieces) {
                        std::vector<char32_t> out = OutputFor(piece.bytes);
                        const size_t count = implementation.run(corpus.utf8.data() + piece.at8, piece.bytes,
                                                                out.data(), out.size() * 4);
                        if (!SameText(corpus.utf16.substr(piece.at16, piece.units), out.data(), count, why)) {
                            why = "text at byte " + std::to_string(piece.at8) + ": " + why;
                            same = false;
                            break;
                        }
                    }
                } else {
                    std::vector<char32_t> out = OutputFor(bytes);
                    const size_t count = implementation.run(in, bytes, out.data(), out.size() * 4);
                    same = conversion.to == Form::kUTF16 ? SameText(corpus.utf16, out.data(), count, why)
                                                         : SameText(corpus.utf32, out.data(), count, why);
                }
                if (!same) {
                    ++differences;
                    wrong.push_back(implementation.name);
                    std::printf("!!!!!!!! WRONG OUTPUT: %s by %s on %s: %s !!!!!!!!\n", conversion.name,
                                implementation.name, corpus.name.c_str(), why.c_str());
                } else if (std::find(right.begin(), right.end(), implementation.name) == right.end()) {
                    right.push_back(implementation.name);
                }
            }
        }
        std::string names;
        for (const auto& name : right) {
            if (std::find(wrong.begin(), wrong.end(), name) == wrong.end()) names += (names.empty() ? "" : ", ") + name;
        }
        std::printf("  %-13s expected text from: %s\n", conversion.name, names.empty() ? "(none)" : names.c_str());
    }
    if (differences == 0) std::printf("  all outputs equal the expected text\n");
    std::printf("\n");
    return differences;
}

// --- timing and the table ---------------------------------------------------------------

struct Cell {
    size_t conversion, corpus;
    std::string implementation;
};

// Keeps Google Benchmark's console lines and collects each case's bytes/s
// and, for a case timed by turns, its ratio "x"; a case's rate is found by its
// conversion, corpus and implementation.
class TableReporter : public bench::CounterReporter {
public:
    explicit TableReporter(const std::map<std::string, Cell>& cells) : CounterReporter({"bytes_per_second", "x"}) {
        for (const auto& [name, at] : cells) names_[{at.conversion, at.corpus, at.implementation}] = name;
    }

    // Median bytes/s of `implementation` on conversion and corpus, or 0 when it did not run.
    double Rate(size_t conversion, size_t corpus, const std::string& implementation) const {
        const auto found = names_.find({conversion, corpus, implementation});
        return found == names_.end() ? 0 : Median(found->second, "bytes_per_second");
    }

    // The median ratio of a case timed by turns (its "x"), or 0 when it did not run.
    double PairRatio(const std::string& name) const { return Median(name, "x"); }

private:
    std::map<std::tuple<size_t, size_t, std::string>, std::string> names_;  // the case of each cell
};

void PrintTable(const TableReporter& reporter, const std::vector<Conversion>& conversions,
                const std::vector<Corpus>& corpora) {
    std::printf("\nGB/s of input, and in brackets vrx speed / peer speed (above 1: vrx is faster)\n");
    std::printf("%-13s %-8s %9s", "converter", "corpus", "vrx");
    for (const char* peer : kPeers) std::printf(" %16s", peer);
    std::printf("\n");
    for (size_t c = 0; c < conversions.size(); ++c) {
        for (size_t k = 0; k < corpora.size(); ++k) {
            const double ours = reporter.Rate(c, k, "vrx");
            if (ours <= 0 || !corpora[k].pieces.empty()) continue;
            std::printf("%-13s %-8s %9.2f", conversions[c].name, corpora[k].name.c_str(), ours / 1e9);
            for (const char* peer : kPeers) {
                const double theirs = reporter.Rate(c, k, peer);
                char text[40] = "-";
                if (theirs > 0) std::snprintf(text, sizeof(text), "%.2f (%.2fx)", theirs / 1e9, ours / theirs);
                std::printf(" %16s", text);
            }
            std::printf("\n");
        }
    }
    std::printf(
        "  GB/s: 1e9 bytes of input per second (for the 16- and 32-bit sources, the bytes of their units)\n"
        "  widen: the plain loop out[i] = in[i] to 16-bit units for UTF8ToUTF16 and 32-bit for UTF8ToUTF32,\n"
        "         built with the library's flags (ascii only)\n"
        "  widen-O3: the same loop built at -O3, which vectorises it: the ASCII limit the goals take\n"
#if defined(VRX_BENCH_HAVE_ICU)
        "  icu: u_strFromUTF8, u_strToUTF32, u_strFromUTF32. ICU has no UTF-8 to UTF-32 converter\n"
        "       (u_strToUTF32 reads UTF-16), so UTF8ToUTF32 is timed without ICU\n"
#else
        "  icu: not found at build time, so left out\n"
#endif
        "  iconv: glibc iconv to and from UTF-16LE and UTF-32LE\n"
        "  codecvt: std::codecvt_utf8_utf16<char16_t> and std::codecvt_utf8<char32_t>\n"
#if defined(VRX_BENCH_HAVE_UTFCPP)
        "  utfcpp: utf8::utf8to16 and utf8::utf8to32 (the checked forms)\n"
#endif
        "  damaged: the mixed corpus with illegal bytes in its last eighth; every decoder stops at the first\n"
        "  widen-O3 (UTF16ToUTF32), narrow-O3 (UTF32ToUTF16): the loops out[i] = in[i] from 16-bit units to 32\n"
        "         and from 32-bit units to 16, built at -O3, on every corpus: limits, blind to surrogates\n");

    std::printf("\nshort texts, UTF8ToUTF16: ns per call, and in brackets vrx time / peer time (below 1: vrx is "
                "faster)\n");
    std::printf("%-8s %9s %18s %18s\n", "texts", "vrx", "widen-O3", "icu");
    for (size_t c = 0; c < conversions.size(); ++c) {
        for (size_t k = 0; k < corpora.size(); ++k) {
            const Corpus& corpus = corpora[k];
            const double ours = reporter.Rate(c, k, "vrx");
            if (ours <= 0 || corpus.pieces.empty()) continue;
            const double bytesPerCall = static_cast<double>(corpus.utf8.size()) / static_cast<double>(corpus.pieces.size());
            std::printf("%-8s %9.1f", corpus.name.c_str(), 1e9 * bytesPerCall / ours);
            for (const char* peer : {"widen-O3", "icu"}) {
                const double theirs = reporter.Rate(c, k, peer);
                char text[40] = "-";
                if (theirs > 0) std::snprintf(text, sizeof(text), "%.1f (%.2fx)", 1e9 * bytesPerCall / theirs, theirs / ours);
                std::printf(" %18s", text);
            }
            std::printf("\n");
        }
    }
    std::printf("  each call converts one of %zu texts cut from the ascii or mixed corpus, in turn\n", kShortTexts);
}

struct Goal {
    const char* conversion;
    const char* corpus;
    const char* peer;
    double target;      // at least this vrx speed / peer speed, or for the short texts
    bool time = false;  // at most this vrx time / peer time per call
    // The run a goal holds for: nullptr every run; "best" the public routines
    // (no --form), which choose by length; a form's name where that form ran,
    // forced or chosen.
    const char* form = nullptr;
};

const Goal kGoals[] = {
    {"UTF8ToUTF16", "ascii", "widen-O3", 0.8}, {"UTF8ToUTF32", "ascii", "widen-O3", 0.8},
    {"UTF8ToUTF16", "latin", "icu", 2.0},   {"UTF8ToUTF16", "cjk", "icu", 3.2},
    {"UTF8ToUTF16", "mixed", "icu", 2.0},   {"UTF8ToUTF16", "emoji", "icu", 1.5},
    {"UTF8ToUTF16", "ascii", "iconv", 5.0}, {"UTF8ToUTF16", "latin", "iconv", 5.0},
    {"UTF8ToUTF16", "cjk", "iconv", 5.0},   {"UTF8ToUTF16", "emoji", "iconv", 5.0},
    {"UTF8ToUTF16", "mixed", "iconv", 5.0}, {"UTF8ToUTF32", "ascii", "iconv", 5.0},
    {"UTF8ToUTF32", "latin", "iconv", 5.0}, {"UTF8ToUTF32", "cjk", "iconv", 5.0},
    {"UTF8ToUTF32", "emoji", "iconv", 5.0}, {"UTF8ToUTF32", "mixed", "iconv", 5.0},
    {"UTF16ToUTF32", "cjk", "icu", 4.0},    {"UTF16ToUTF32", "emoji", "icu", 1.2},
    {"UTF32ToUTF16", "cjk", "icu", 8.0},    {"UTF32ToUTF16", "emoji", "icu", 1.5},
    // short texts, by the time of a call, with the form the public routines choose by length
    {"UTF8ToUTF16", "ascii8", "widen-O3", 2.0, true, "best"},
    {"UTF8ToUTF16", "ascii32", "widen-O3", 2.0, true, "best"},
    {"UTF8ToUTF16", "ascii128", "widen-O3", 1.0, true, "best"},
    {"UTF8ToUTF16", "ascii1024", "widen-O3", 1.0, true, "best"},
    {"UTF8ToUTF16", "mixed8", "icu", 0.8, true, "best"},
    {"UTF8ToUTF16", "mixed32", "icu", 0.4, true, "best"},
    {"UTF8ToUTF16", "mixed128", "icu", 0.3, true, "best"},
    {"UTF8ToUTF16", "mixed1024", "icu", 0.3, true, "best"},
    // the AVX2 form's, against the unit loops' limits
    {"UTF16ToUTF32", "cjk", "widen-O3", 0.95, false, "avx2"},
    {"UTF16ToUTF32", "mixed", "widen-O3", 0.95, false, "avx2"},
    {"UTF32ToUTF16", "cjk", "narrow-O3", 0.8, false, "avx2"},
    {"UTF32ToUTF16", "mixed", "narrow-O3", 0.8, false, "avx2"},
    // the AVX-512 form's
    {"UTF8ToUTF16", "ascii", "widen-O3", 0.9, false, "avx512"},
    {"UTF8ToUTF16", "latin", "icu", 12.0, false, "avx512"},
    {"UTF8ToUTF16", "cjk", "icu", 5.0, false, "avx512"},
    {"UTF8ToUTF16", "emoji", "icu", 7.0, false, "avx512"},
    {"UTF8ToUTF16", "mixed", "icu", 7.0, false, "avx512"},
    {"UTF8ToUTF32", "latin", "iconv", 12.0, false, "avx512"},
    {"UTF8ToUTF32", "cjk", "iconv", 7.0, false, "avx512"},
    {"UTF8ToUTF32", "emoji", "iconv", 10.0, false, "avx512"},
    {"UTF8ToUTF32", "mixed", "iconv", 11.0, false, "avx512"},
    {"UTF16ToUTF32", "cjk", "widen-O3", 0.95, false, "avx512"},
    {"UTF16ToUTF32", "mixed", "widen-O3", 0.9, false, "avx512"},
    {"UTF16ToUTF32", "emoji", "widen-O3", 0.6, false, "avx512"},
    {"UTF32ToUTF16", "cjk", "narrow-O3", 0.9, false, "avx512"},
    {"UTF32ToUTF16", "mixed", "narrow-O3", 0.9, false, "avx512"},
    {"UTF32ToUTF16", "emoji", "narrow-O3", 0.35, false, "avx512"},
};

// Whether `goal` holds for this run.
bool GoalHolds(const Goal& goal) {
    if (goal.form == nullptr) return true;
    if (std::strcmp(goal.form, "best") == 0) return !gForced;
    return std::strcmp(goal.form, gForced ? FormNameOf(gForcedPath) : BestFormName()) == 0;
}

// The goals against a loop (the byte-widening loop at -O3, and the unit
// loops) are timed by turns as well: ours and the loop in one case.
bool TimedByTurns(const Goal& goal) {
    return !goal.time && (std::strcmp(goal.peer, "widen-O3") == 0 || std::strcmp(goal.peer, "narrow-O3") == 0);
}

std::string PairCase(const Goal& goal) {
    return std::string(goal.conversion) + "/vrx-by-turns-" + goal.peer + "/" + goal.corpus;
}

void PrintGoals(const TableReporter& reporter, const std::vector<Conversion>& conversions,
                const std::vector<Corpus>& corpora) {
    std::printf("\ngoals (vrx speed / peer speed in this run)\n");
    int met = 0, missed = 0, unmeasured = 0;
    int skipped = 0;
    for (const Goal& goal : kGoals) {
        if (!GoalHolds(goal)) {
            ++skipped;
            continue;
        }
        double ratio = 0;
        for (size_t c = 0; c < conversions.size(); ++c) {
            for (size_t k = 0; k < corpora.size(); ++k) {
                if (goal.conversion != std::string(conversions[c].name) || corpora[k].name != goal.corpus) continue;
                const double ours = reporter.Rate(c, k, "vrx");
                const double theirs = reporter.Rate(c, k, goal.peer);
                if (ours > 0 && theirs > 0) ratio = goal.time ? theirs / ours : ours / theirs;
            }
        }
        // by turns where the goal was so timed: two cases one after the other differ more
        const double paired = TimedByTurns(goal) ? reporter.PairRatio(PairCase(goal)) : 0;
        if (paired > 0) ratio = paired;
        std::printf("  %-13s %-9s vs %-9s %s ", goal.conversion, goal.corpus, goal.peer, goal.time ? "time " : "speed");
        if (goal.form != nullptr) std::printf("[%s] ", goal.form);
        const char* relation = goal.time ? "<=" : ">=";
        if (ratio <= 0) {
            ++unmeasured;
            std::printf("     -   target %s %.2fx  not measured\n", relation, goal.target);
        } else {
            const bool ok = goal.time ? ratio <= goal.target : ratio >= goal.target;
            ok ? ++met : ++missed;
            std::printf("%6.2fx  target %s %.2fx  %s\n", ratio, relation, goal.target, ok ? "met" : "NOT met");
        }
    }
    std::printf("  (UTF8ToUTF32 has no goals against ICU: ICU has no UTF-8 to UTF-32 converter)\n");
    std::printf("  (against widen-O3 and narrow-O3 the speeds are those of a case timing ours and the loop by turns)\n");
    std::printf("  (speed: vrx speed / peer speed; time: vrx time / peer time per call; vrx ran the %s form%s)\n",
                gForced ? FormNameOf(gForcedPath) : BestFormName(), gForced ? ", forced" : " the public routines chose");
    std::printf("goals: %d met, %d not met", met, missed);
    if (unmeasured > 0) std::printf(", %d not measured", unmeasured);
    std::printf("\n");
    if (skipped > 0) {
        std::printf("  (%d goals of other runs left out: [best] holds without --form, [avx2] and [avx512] where that\n"
                    "   form ran; --form=F measures a form's own goals)\n",
                    skipped);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!TakeFormArgument(argc, argv)) return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    const std::vector<Corpus> corpora = MakeCorpora();
    const std::vector<Conversion> conversions = MakeConversions();
    PrintProcessor();
    PrintCorpora(corpora);
    const int differences = CheckOutputs(conversions, corpora);
    std::fflush(stdout);

    // One case per conversion, corpus and implementation, in that order, so
    // that ours and its peers on one corpus run back to back.
    std::map<std::string, Cell> cells;
    for (size_t c = 0; c < conversions.size(); ++c) {
        const Conversion& conversion = conversions[c];
        for (size_t k = 0; k < corpora.size(); ++k) {
            const auto [in, bytes] = SourceOf(conversion, corpora[k]);
            for (const auto& implementation : conversion.implementations) {
                if (!implementation.timed || !Applies(conversion, implementation, corpora[k])) continue;
                const std::string name =
                    std::string(conversion.name) + "/" + implementation.name + "/" + corpora[k].name;
                cells[name] = {c, k, implementation.name};
                if (!corpora[k].pieces.empty()) {
                    // one call per iteration, through the short texts in turn
                    benchmark::RegisterBenchmark(name.c_str(), [corpus = &corpora[k], run = implementation.run](
                                                                   benchmark::State& state) {
                        std::vector<char32_t> out = OutputFor(corpus->pieceBytes);
                        const char* text = corpus->utf8.data();
                        const std::vector<Piece>& pieces = corpus->pieces;
                        size_t next = 0, bytes = 0;
                        for (auto _ : state) {
                            const Piece& piece = pieces[next];
                            next = next + 1 == pieces.size() ? 0 : next + 1;
                            size_t units = run(text + piece.at8, piece.bytes, out.data(), out.size() * 4);
                            benchmark::DoNotOptimize(units);
                            benchmark::ClobberMemory();
                            bytes += piece.bytes;
                        }
                        state.SetBytesProcessed(static_cast<int64_t>(bytes));
                    });
                    continue;
                }
                benchmark::RegisterBenchmark(name.c_str(), [in = in, bytes = bytes, run = implementation.run](
                                                               benchmark::State& state) {
                    std::vector<char32_t> out = OutputFor(bytes);
                    for (auto _ : state) {
                        size_t units = run(in, bytes, out.data(), out.size() * 4);
                        benchmark::DoNotOptimize(units);
                        benchmark::ClobberMemory();
                    }
                    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
                });
            }
        }
    }

    // The goals against a loop: ours and the loop by turns, a pass of each an
    // iteration in a turning order, so that both meet the machine as it is at
    // that moment (two cases one after the other on this shared machine can
    // differ by a tenth and more); "x" is the loop's median time over ours.
    for (const Goal& goal : kGoals) {
        if (!TimedByTurns(goal) || !GoalHolds(goal)) continue;
        for (const Conversion& conversion : conversions) {
            if (goal.conversion != std::string(conversion.name)) continue;
            const Implementation* peer = nullptr;
            for (const auto& implementation : conversion.implementations) {
                if (goal.peer == std::string(implementation.name)) peer = &implementation;
            }
            for (const Corpus& corpus : corpora) {
                if (peer == nullptr || corpus.name != goal.corpus || !Applies(conversion, *peer, corpus)) continue;
                const auto [in, bytes] = SourceOf(conversion, corpus);
                benchmark::RegisterBenchmark(PairCase(goal).c_str(), [in = in, bytes = bytes,
                                                                      ours = conversion.implementations[0].run,
                                                                      theirs = peer->run](benchmark::State& state) {
                    std::vector<char32_t> out = OutputFor(bytes);
                    std::vector<int64_t> oursTimes, theirsTimes;
                    bool oursFirst = true;
                    const auto pass = [&](ConvertFn run, std::vector<int64_t>& times) {
                        const auto start = std::chrono::steady_clock::now();
                        benchmark::DoNotOptimize(run(in, bytes, out.data(), out.size() * 4));
                        benchmark::ClobberMemory();
                        times.push_back((std::chrono::steady_clock::now() - start).count());
                    };
                    for (auto _ : state) {
                        if (oursFirst) pass(ours, oursTimes);
                        pass(theirs, theirsTimes);
                        if (!oursFirst) pass(ours, oursTimes);
                        oursFirst = !oursFirst;
                    }
                    const auto median = [](std::vector<int64_t>& times) {
                        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
                        return static_cast<double>(times[times.size() / 2]);
                    };
                    if (!oursTimes.empty()) state.counters["x"] = median(theirsTimes) / median(oursTimes);
                    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
                });
            }
        }
    }

    TableReporter reporter(cells);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter, conversions, corpora);
    PrintGoals(reporter, conversions, corpora);
    benchmark::Shutdown();
    if (differences > 0) {
        std::printf("\n!!!!!!!! %d WRONG OUTPUT(S) in the check above: these timings measure wrong results !!!!!!!!\n",
                    differences);
        return 1;
    }
    return 0;
}
