// string_reader_bench.cpp - rbText reading host strings of the stand-in host,
// beside the bare routines its views are built on.
//
// Five host strings of UTF-8 (code 0x08000100), the same on every run, made
// here: ASCII prose; Latin prose (French, German, Spanish); Chinese and
// Japanese text; emoji runs; and a text mixing ASCII, Latin, Cyrillic, Greek,
// CJK and emoji sentence by sentence; each at 16 bytes, 4 KiB, 64 KiB, 1 MiB
// and 4 MiB, cut at a character boundary. None holds U+FEFF or U+FFFE, which
// the converters drop by rule.
//
// A round is what a caller of rbText does: construct it over the string, ask
// for one view, destroy it. Each case times rounds of one view on one string,
// so that every view is the first request on its object, every view on every
// string. Beside each round, by turns in the same iteration, two peers:
//   - bare: the least work the view stands for, on a buffer made beforehand:
//     for UTF16Data and UTF32Data the bare converter (UTF8ToUTF16,
//     UTF8ToUTF32), ASCII text included; for a byte view of ASCII text, which
//     must share the host's own bytes, one vrx::IsASCII pass over them; for a
//     byte view of other text, the host's own conversion (the request
//     "PluginGetStringData" with the view's code, and its disposal), made
//     directly. UTF8Data of a UTF-8 string is the host's bytes as they are,
//     and has no bare work;
//   - floor: the bare work and the host calls the round makes, made directly
//     (the object's lock and unlock, the source's encoding, its bytes and
//     their count, asked for again where the bytes are examined and
//     shared): what no reader can avoid. The check compares these calls, by
//     name and count, with those the round makes.
// Where the host's calls weigh (16 bytes: some hundred nanoseconds against a
// few for the conversion), bare / round cannot come near 1 whatever the
// library does; floor / round can at every size. The goal of a view on a
// corpus holds both: floor / round at every size, and bare / round at 1 MiB
// and 4 MiB, where the host's calls are below a hundredth of the work.
//
// --form=avx512|avx2|ssse3|sse2|best limits the converters for the whole run,
// the library's and the peers' alike, to that form (LimitPathForTesting of
// the library built with the test hooks, which this program links); best, the
// default, leaves them the processor's best. Forms below SSE2 cannot be
// forced in the library, and are refused.
//
// A case times its rounds and its peers' passes by turns, one of each an
// iteration, and gives the median of each and their ratios: on this shared
// machine, whose speed changes from one second to the next, the same code
// timed in two cases one after the other can differ by a third.
//
// The strings are the stand-in host's, and so is every host call, save two
// while the cases are timed. The stand-in host is a test host, not a fast
// one: at every "REALLockString" and "REALUnlockString" it writes the
// string's description into its ledger, converting the whole text to UTF-8 to
// do so, so that a lock and an unlock of 1 MiB take milliseconds, some
// hundred times a whole round, and churn megabytes of its heap; the real host
// only counts a reference. So the library is given a resolver that hands out
// the stand-in host's services as they are, save those two, which count the
// references to the strings made here themselves while a case is timed, and
// pass every other call on to the stand-in host. Each case must give back
// every reference it took. The stand-in host's own lock and unlock are timed
// on their own, to show what they would weigh, and the 16-byte UTF8Data round
// against them.
//
// Before any timing, every round runs once against the stand-in host, all of
// its services included, and every peer runs once; each view and output is
// compared with the text made by the small coder below, and with the host's
// own address where a byte view must share it; a 16- or 32-bit view's block
// must be of the size the reader binds (2 or 4 bytes a byte of its UTF-8
// text plus 16, or for ASCII text a unit a byte plus 4) and zero past its
// units; the host's ledger must be clean and its findings empty. A difference
// is shown loudly ("WRONG OUTPUT"), and the program then exits 1 after its
// run. The same pass counts the blocks each round obtains from the library's
// allocator (AllocationsMadeForTesting in platform.h) and the host calls it
// makes, by the host's own call counts. While the cases are timed the tally
// is off (CountAllocationsForTesting): the library as it ships has none.
//
// After Google Benchmark's own lines (per case the median seconds of a
// round, "round", of its bare work, "bare", of its floor, "floor", and the
// ratios bare / round, "x", and floor / round, "xf") come a table per corpus
// of GB/s of input and the ratios, and then one line per goal, reported and
// not enforced: the exit code is 0 unless a check failed. With
// --benchmark_repetitions, the table takes the median of the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "core/memory.h"
#include "core/plugin.h"
#include "platform/platform.h"
#include "standin_host.h"
#include "text/unicode.h"
#include "values/string_reader.h"

#include "bench_report.h"
#include "bench_text.h"

namespace {

// The sizes of each corpus, in bytes of UTF-8 at most.
constexpr size_t kSizes[] = {16, size_t{4} << 10, size_t{64} << 10, size_t{1} << 20, size_t{4} << 20};
// From this size on the bare goal holds too.
constexpr size_t kBareGoalFrom = size_t{1} << 20;
constexpr double kTarget = 0.9;
// the host keeps every ledger event and call count until told to forget them
constexpr int64_t kRoundsBetweenClears = 1024;

using bench::DecodeUTF8;
using bench::EncodeUTF16;
using bench::EncodeUTF8;
using bench::Random;
using bench::UTF8Length;
using bench::Words;

// --- making the corpora ----------------------------------------------------------------

// A sentence of 5 to 18 words from `words`, with a comma here and there and a stop.
void PutSentence(Random& random, std::u32string& out, const std::vector<std::u32string>& words) {
    const size_t count = 5 + random.Below(14);
    for (size_t i = 0; i < count; ++i) {
        std::u32string word = random.Pick(words);
        if (i == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] -= 'a' - 'A';
        out += word;
        if (i + 1 < count) out += random.Chance(0.1) ? U", " : U" ";
    }
    out += random.Chance(0.1) ? U"? " : random.Chance(0.15) ? U".\n" : U". ";
}

void AsciiSentence(Random& random, std::u32string& out) {
    static const auto kWords = Words({
        "the", "of", "and", "to", "in", "is", "that", "it", "was", "for", "on", "are", "with", "as", "they",
        "be", "at", "one", "have", "this", "from", "by", "word", "but", "what", "some", "we", "can", "out",
        "other", "were", "all", "there", "when", "up", "use", "your", "how", "said", "each", "which", "their",
        "time", "will", "way", "about", "many", "then", "them", "would", "like", "these", "long", "make",
        "thing", "see", "two", "look", "more", "day", "could", "come", "number", "people", "water", "river",
        "morning", "window", "garden", "letter", "country", "question", "mountain", "evening", "2024", "42",
    });
    PutSentence(random, out, kWords);
}

void LatinSentence(Random& random, std::u32string& out) {
    static const auto kWords = Words({
        "le", "la", "et", "dans", "pour", "été", "très", "où", "à", "déjà", "après", "église", "forêt",
        "und", "der", "ist", "für", "über", "schön", "Mädchen", "Straße", "müde", "Brücke", "Grüße",
        "el", "que", "casa", "más", "también", "año", "niño", "mañana", "corazón", "canción", "pingüino",
    });
    PutSentence(random, out, kWords);
}

void CyrillicSentence(Random& random, std::u32string& out) {
    static const auto kWords = Words({"и", "в", "не", "на", "что", "город", "дом", "время", "человек", "день",
                                      "работа", "слово", "место", "вопрос", "страна", "ребёнок", "вечер", "река"});
    PutSentence(random, out, kWords);
}

void GreekSentence(Random& random, std::u32string& out) {
    static const auto kWords = Words({"και", "το", "να", "είναι", "με", "για", "από", "σπίτι", "πόλη", "χρόνος",
                                      "άνθρωπος", "ημέρα", "νερό", "βιβλίο", "θάλασσα", "ήλιος", "δρόμος"});
    PutSentence(random, out, kWords);
}

void CJKSentence(Random& random, std::u32string& out) {
    static const std::u32string kHanzi = DecodeUTF8(
        "的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小"
        "么心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知民");
    static const std::u32string kKana = DecodeUTF8(
        "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
        "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン");
    const size_t clauses = 1 + random.Below(3);
    for (size_t i = 0; i < clauses; ++i) {
        const std::u32string& from = random.Chance(0.5) ? kHanzi : kKana;
        const size_t count = 4 + random.Below(10);
        for (size_t k = 0; k < count; ++k) out += from[random.Below(from.size())];
        out += i + 1 < clauses ? U"，" : random.Chance(0.1) ? U"？" : U"。";
    }
    if (random.Chance(0.08)) out += U'\n';
}

void EmojiRun(Random& random, std::u32string& out) {
    const size_t count = 1 + random.Below(6);
    for (size_t i = 0; i < count; ++i) {
        if (random.Chance(0.15)) {  // a hand with a skin tone
            out += static_cast<char32_t>(0x1F44B + random.Below(6));
            out += static_cast<char32_t>(0x1F3FB + random.Below(5));
        } else {
            out += static_cast<char32_t>(0x1F600 + random.Below(0x50));
        }
    }
    out += U' ';
}

void MixedSentence(Random& random, std::u32string& out) {
    switch (random.Below(6)) {
        case 0: AsciiSentence(random, out); break;
        case 1: LatinSentence(random, out); break;
        case 2: CyrillicSentence(random, out); break;
        case 3: GreekSentence(random, out); break;
        case 4: CJKSentence(random, out); break;
        default: EmojiRun(random, out); break;
    }
}

struct Corpus {
    std::string kind;  // ascii, latin, cjk, emoji, mixed
    size_t size = 0;   // the size it was cut to
    std::string name;  // kind/size
    bool ascii = false;
    std::string utf8;
    std::u16string utf16;
    std::u32string utf32;
    void* handle = nullptr;  // the host string, held by the host
    const void* hostBytes = nullptr;  // its bytes, as "StringGetCString" gives them
};

std::string SizeName(size_t size) {
    if (size >= (size_t{1} << 20)) return std::to_string(size >> 20) + "M";
    if (size >= (size_t{1} << 10)) return std::to_string(size >> 10) + "K";
    return std::to_string(size);
}

// Sentences from `sentence` up to the largest size.
template <class Sentence>
std::u32string MakeText(uint64_t seed, Sentence sentence) {
    Random random(seed);
    std::u32string text;
    size_t bytes = 0;
    while (bytes < kSizes[std::size(kSizes) - 1]) {
        const size_t before = text.size();
        sentence(random, text);
        for (size_t i = before; i < text.size(); ++i) bytes += UTF8Length(text[i]);
    }
    return text;
}

// `text` cut at the last character that fits in `size` bytes of UTF-8.
Corpus CutCorpus(const std::string& kind, const std::u32string& text, size_t size) {
    size_t keep = 0;
    for (size_t bytes = 0; keep < text.size() && bytes + UTF8Length(text[keep]) <= size; ++keep) {
        bytes += UTF8Length(text[keep]);
    }
    Corpus corpus;
    corpus.kind = kind;
    corpus.size = size;
    corpus.name = kind + "/" + SizeName(size);
    corpus.utf32 = text.substr(0, keep);
    corpus.utf8 = EncodeUTF8(corpus.utf32);
    corpus.utf16 = EncodeUTF16(corpus.utf32);
    corpus.ascii = std::all_of(corpus.utf8.begin(), corpus.utf8.end(), [](char c) { return (c & 0x80) == 0; });
    return corpus;
}

void PrintCorpora(const std::vector<Corpus>& corpora) {
    std::printf("host strings (UTF-8, code 0x08000100: bytes, characters, and the share of characters of "
                "1/2/3/4 bytes), each also cut to");
    for (size_t size : kSizes) std::printf(" %s", SizeName(size).c_str());
    std::printf(" bytes:\n");
    for (const auto& corpus : corpora) {
        if (corpus.size != kSizes[std::size(kSizes) - 1]) continue;
        std::array<size_t, 5> byLength{};
        for (const char32_t c : corpus.utf32) ++byLength[UTF8Length(c)];
        const double characters = static_cast<double>(corpus.utf32.size());
        std::printf("  %-7s %8zu bytes, %8zu characters: %5.1f%% %5.1f%% %5.1f%% %5.1f%%\n", corpus.kind.c_str(),
                    corpus.utf8.size(), corpus.utf32.size(), 100 * byLength[1] / characters,
                    100 * byLength[2] / characters, 100 * byLength[3] / characters, 100 * byLength[4] / characters);
    }
}

// --- the host's reference counts while timing ------------------------------------------------

// The library reaches the host only through the resolver it is given. This
// one hands out the stand-in host's services unchanged, save
// "REALLockString" and "REALUnlockString": while timing, those count the
// references to the strings made here themselves, as the real host does,
// where the stand-in host describes the string in its ledger at each (see
// the top of the file). Every other call, and every call outside timing,
// reaches the stand-in host.
namespace references {

bool gCounting = false;
int64_t gHeld = 0;  // references taken less references given back while counting
std::vector<void*> gStrings;  // the strings made here
standin::ResolverFn gResolver = nullptr;
using StringFn = void (*)(void*);
StringFn gHostLock = nullptr, gHostUnlock = nullptr;

bool Counted(void* string) {
    return gCounting && std::find(gStrings.begin(), gStrings.end(), string) != gStrings.end();
}

void Lock(void* string) {
    if (Counted(string)) {
        ++gHeld;
    } else {
        gHostLock(string);
    }
}

void Unlock(void* string) {
    if (Counted(string)) {
        --gHeld;
    } else {
        gHostUnlock(string);
    }
}

void* Resolve(const char* name) {
    void* service = gResolver(name);
    if (service == nullptr || name == nullptr) return service;
    if (std::strcmp(name, "REALLockString") == 0) {
        gHostLock = reinterpret_cast<StringFn>(service);
        return reinterpret_cast<void*>(&Lock);
    }
    if (std::strcmp(name, "REALUnlockString") == 0) {
        gHostUnlock = reinterpret_cast<StringFn>(service);
        return reinterpret_cast<void*>(&Unlock);
    }
    return service;
}

}  // namespace references

// --- the rounds and their peers ----------------------------------------------------------------

constexpr int kViewCount = vrx::rbText::kViewCount;
const char* const kViewNames[kViewCount] = {"Bytes0500Data", "Bytes0000Data", "AsciiData", "UTF8Data",
                                            "Bytes0201Data", "UTF16Data",     "UTF32Data"};
// The host codes of the byte views, in the order of the views.
constexpr vrx::HostEncoding kByteViewCodes[] = {0x0500, 0x0000, 0x0600, 0x08000100, 0x0201};

bool IsByteView(int view) { return view <= vrx::rbText::kBytes0201; }

// What a view gave: its address and length in units.
struct ViewResult {
    const void* data = nullptr;
    int64_t length = 0;
};

ViewResult ReadView(vrx::rbText& text, int view) {
    switch (view) {
        case vrx::rbText::kBytes0500: return {text.Bytes0500Data(), text.Bytes0500Length()};
        case vrx::rbText::kBytes0000: return {text.Bytes0000Data(), text.Bytes0000Length()};
        case vrx::rbText::kAscii: return {text.AsciiData(), text.AsciiLength()};
        case vrx::rbText::kUTF8: return {text.UTF8Data(), text.UTF8Length()};
        case vrx::rbText::kBytes0201: return {text.Bytes0201Data(), text.Bytes0201Length()};
        case vrx::rbText::kUTF16: return {text.UTF16Data(), text.UTF16Length()};
        default: return {text.UTF32Data(), text.UTF32Length()};
    }
}

// One round: an rbText over the string, one view as its first request, and
// its end. `inspect`, when given, sees the view before the object goes.
__attribute__((noinline)) void Round(void* handle, int view,
                                     const std::function<void(const ViewResult&)>* inspect = nullptr) {
    vrx::rbText text(static_cast<vrx::HostString>(handle));
    const ViewResult result = ReadView(text, view);
    benchmark::DoNotOptimize(result.data);
    if (inspect != nullptr) (*inspect)(result);
}

// The bare work of `view` on `corpus`, as the top of the file says.
enum class Bare { kNone, kIsASCII, kToUTF16, kToUTF32, kHostRequest };

Bare BareOf(int view, const Corpus& corpus) {
    if (view == vrx::rbText::kUTF16) return Bare::kToUTF16;
    if (view == vrx::rbText::kUTF32) return Bare::kToUTF32;
    if (view == vrx::rbText::kUTF8) return Bare::kNone;
    return corpus.ascii ? Bare::kIsASCII : Bare::kHostRequest;
}

const char* BareName(Bare bare) {
    switch (bare) {
        case Bare::kNone: return "-";
        case Bare::kIsASCII: return "IsASCII";
        case Bare::kToUTF16: return "UTF8ToUTF16";
        case Bare::kToUTF32: return "UTF8ToUTF32";
        case Bare::kHostRequest: return "host request";
    }
    return "?";
}

// One pass of the bare work into `out`, which has room for 4 bytes a byte
// and the zero. Gives the units written, for IsASCII 1 when the bytes are
// ASCII, for a host request the bytes the host delivered.
__attribute__((noinline)) uint64_t BarePass(Bare bare, int view, const Corpus& corpus, void* out) {
    const auto* bytes = static_cast<const uint8_t*>(corpus.hostBytes);
    const size_t count = corpus.utf8.size();
    uint64_t result = 0;
    switch (bare) {
        case Bare::kNone: break;
        case Bare::kIsASCII: result = vrx::IsASCII(bytes, static_cast<int64_t>(count)) ? 1 : 0; break;
        case Bare::kToUTF16:
            result = vrx::UTF8ToUTF16(bytes, static_cast<uint32_t>(count), static_cast<char16_t*>(out));
            break;
        case Bare::kToUTF32:
            result = vrx::UTF8ToUTF32(bytes, static_cast<uint32_t>(count), static_cast<char32_t*>(out));
            break;
        case Bare::kHostRequest: {
            vrx::HostStringData record{};
            if (vrx::PluginGetStringData(static_cast<vrx::HostString>(corpus.handle), kByteViewCodes[view], &record)) {
                result = static_cast<uint64_t>(record.byteCount);
                vrx::PluginDisposeStringData(&record);
            }
            break;
        }
    }
    benchmark::ClobberMemory();
    return result;
}

// The floor of `view` on `corpus`: the host calls its round makes, in its
// order, made directly, and the bare work. The check compares the calls with
// the round's.
__attribute__((noinline)) void FloorPass(Bare bare, int view, const Corpus& corpus, void* out) {
    const auto string = static_cast<vrx::HostString>(corpus.handle);
    int64_t length = 0;
    // the object's lock, its encoding, and the bytes it keeps as the UTF8 view
    vrx::REALLockString(string);
    benchmark::DoNotOptimize(vrx::REALGetStringEncoding(string));
    benchmark::DoNotOptimize(vrx::GetCStringWithLength(string, &length));
    if (view != vrx::rbText::kUTF8) {
        // the bytes examined, under a lock of their own
        vrx::REALLockString(string);
        benchmark::DoNotOptimize(vrx::GetCStringWithLength(string, &length));
        vrx::REALUnlockString(string);
        // and, where they are ASCII, shared with the byte views
        if (corpus.ascii) benchmark::DoNotOptimize(vrx::GetCStringWithLength(string, &length));
    }
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(BarePass(bare, view, corpus, out));
    // the end of the object
    vrx::REALUnlockString(string);
}

// A lock and an unlock of the string by the stand-in host itself: what each
// costs a round timed through it.
__attribute__((noinline)) void HostLockPair(void* handle) {
    vrx::REALLockString(static_cast<vrx::HostString>(handle));
    vrx::REALUnlockString(static_cast<vrx::HostString>(handle));
}

// --- the check ----------------------------------------------------------------------------------

// Compares `count` units at `actual`, and the zero after them, with `expected`;
// on a difference, says where.
template <class Unit>
bool SameText(const std::basic_string<Unit>& expected, const void* actual, int64_t count, std::string& why) {
    const auto* units = static_cast<const Unit*>(actual);
    const size_t n = count < 0 ? 0 : static_cast<size_t>(count);
    const size_t common = std::min(n, expected.size());
    size_t at = 0;
    while (at < common && units[at] == expected[at]) ++at;
    if (at == common && n == expected.size() && units[n] == 0) return true;
    char line[160];
    if (at < common) {
        std::snprintf(line, sizeof(line), "%zu units for %zu expected; first difference at unit %zu: 0x%X for 0x%X",
                      n, expected.size(), at, static_cast<unsigned>(units[at]), static_cast<unsigned>(expected[at]));
    } else if (n == expected.size()) {
        std::snprintf(line, sizeof(line), "the text is right but not followed by a zero unit");
    } else {
        std::snprintf(line, sizeof(line), "%zu units for %zu expected, equal as far as both go", n, expected.size());
    }
    why = line;
    return false;
}

// A 16- or 32-bit view's block: of the size the reader binds, zero past the units.
bool BlockAsBound(const Corpus& corpus, int width, const void* data, int64_t length, std::string& why) {
    const int64_t bytes = static_cast<int64_t>(corpus.utf8.size());
    if (bytes == 0) return true;
    const int64_t expected = corpus.ascii ? bytes * width + 4 : bytes * width + 16;
    const int64_t size = vrx::BlockSize(data);
    if (size != expected) {
        why = "its block holds " + std::to_string(size) + " bytes, " + std::to_string(expected) + " expected";
        return false;
    }
    const auto* at = static_cast<const unsigned char*>(data);
    for (int64_t i = length * width; i < size; ++i) {
        if (at[i] != 0) {
            why = "its block has the byte " + std::to_string(at[i]) + " at " + std::to_string(i) + ", past its " +
                  std::to_string(length) + " units";
            return false;
        }
    }
    return true;
}

// What the check learnt of one round.
struct RoundFacts {
    uint64_t blocks = 0;                   // blocks obtained from the library's allocator
    int64_t bytesCopied = 0;               // bytes of a byte view that are not the host's own
    std::map<std::string, int64_t> calls;  // host calls by name
    int64_t TotalCalls() const {
        int64_t total = 0;
        for (const auto& call : calls) total += call.second;
        return total;
    }
};

class Checker {
public:
    explicit Checker(standin::Host& host) : host_(host) {}

    void Wrong(const std::string& what, const std::string& why) {
        ++differences_;
        std::printf("!!!!!!!! WRONG OUTPUT: %s: %s !!!!!!!!\n", what.c_str(), why.c_str());
    }

    // One round of `view` on `corpus` against the stand-in host, its view
    // compared with the text and its blocks and host calls counted.
    RoundFacts CheckRound(const Corpus& corpus, int view) {
        const std::string what = std::string("rbText ") + kViewNames[view] + " on " + corpus.name;
        RoundFacts facts;
        std::string why;
        bool right = true;
        const std::function<void(const ViewResult&)> inspect = [&](const ViewResult& result) {
            if (view == vrx::rbText::kUTF16) {
                right = SameText(corpus.utf16, result.data, result.length, why) &&
                        BlockAsBound(corpus, 2, result.data, result.length, why);
            } else if (view == vrx::rbText::kUTF32) {
                right = SameText(corpus.utf32, result.data, result.length, why) &&
                        BlockAsBound(corpus, 4, result.data, result.length, why);
            } else if (corpus.ascii || view == vrx::rbText::kUTF8) {
                right = SameText(corpus.utf8, result.data, result.length, why);
                if (result.data != corpus.hostBytes) facts.bytesCopied = result.length;
            } else {
                // the host's own conversion, which this program does not make: zero-terminated
                right = result.length >= 0 && static_cast<const char*>(result.data)[result.length] == 0;
                if (!right) why = "not zero-terminated";
            }
        };
        host_.ClearLogs();
        const uint64_t blocksBefore = vrx::platform::AllocationsMadeForTesting();
        Round(corpus.handle, view, &inspect);
        facts.blocks = vrx::platform::AllocationsMadeForTesting() - blocksBefore;
        facts.calls = host_.CallCounts();
        if (!right) Wrong(what, why);
        CheckHost(what);
        return facts;
    }

    // The bare work's output, and the floor's host calls against the round's.
    void CheckPeers(const Corpus& corpus, int view, const RoundFacts& round) {
        const Bare bare = BareOf(view, corpus);
        std::vector<char32_t> out(corpus.utf8.size() + 4, 0xFFFFFFFF);
        const uint64_t result = BarePass(bare, view, corpus, out.data());
        const std::string what = std::string(BareName(bare)) + " for " + kViewNames[view] + " on " + corpus.name;
        std::string why;
        bool right = true;
        switch (bare) {
            case Bare::kNone: break;
            case Bare::kIsASCII:
                right = result == 1;
                why = "the bytes are ASCII, and it says they are not";
                break;
            case Bare::kHostRequest:
                right = result > 0;
                why = "the host delivered no bytes";
                break;
            case Bare::kToUTF16: right = SameText(corpus.utf16, out.data(), static_cast<int64_t>(result), why); break;
            case Bare::kToUTF32: right = SameText(corpus.utf32, out.data(), static_cast<int64_t>(result), why); break;
        }
        if (!right) Wrong(what, why);
        CheckHost(what);
        FloorPass(bare, view, corpus, out.data());
        if (host_.CallCounts() != round.calls) {
            Wrong(std::string("the floor of ") + kViewNames[view] + " on " + corpus.name,
                  "its host calls are not those the round makes: update FloorPass");
        }
        CheckHost("the floor of " + corpus.name);
    }

    // After a timed case: every reference counted here was given back.
    void CheckReferences(const std::string& what) {
        if (references::gHeld != 0) {
            Wrong(what, std::to_string(references::gHeld) + " references more taken than given back");
        }
        references::gHeld = 0;
    }

    int Differences() const { return differences_; }

private:
    // Nothing left held, nothing given back twice, no call the host rejected.
    void CheckHost(const std::string& what) {
        const standin::LedgerReport ledger = host_.Ledger();
        if (!ledger.Clean()) Wrong(what, "the host's ledger is not clean: " + ledger.Describe());
        for (const auto& finding : host_.Findings()) Wrong(what, "the host found: " + finding.ToString());
        host_.ClearLogs();
    }

    standin::Host& host_;
    int differences_ = 0;
};

// --- timing ----------------------------------------------------------------------------------

uint64_t Now() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

double MedianSeconds(std::vector<uint64_t>& nanos) {
    if (nanos.empty()) return 0;
    std::nth_element(nanos.begin(), nanos.begin() + nanos.size() / 2, nanos.end());
    return static_cast<double>(nanos[nanos.size() / 2]) * 1e-9;
}

// Times `round` and, when given, `bare` and `floor` by turns, a few of each
// an iteration where a round is short, the references counted here or by the
// stand-in host. On this
// shared machine, whose speed changes from one second to the next, two cases
// of the same code timed one after the other can differ by a third; taken by
// turns, all meet the machine as it is at that moment. The counters give the
// median time of a round ("round"), of a bare pass ("bare") and of a floor
// pass ("floor"), in seconds, and the ratios bare / round ("x") and floor /
// round ("xf"): rbText's speed over the peer's.
void TimeByTurns(benchmark::State& state, standin::Host& host, bool countReferences,
                 const std::function<void()>& round, const std::function<void()>* bare = nullptr,
                 const std::function<void()>* floor = nullptr) {
    std::vector<uint64_t> rounds, bares, floors;
    rounds.reserve(1 << 16);
    bares.reserve(1 << 16);
    floors.reserve(1 << 16);
    references::gCounting = countReferences;
    // the blocks are counted in the check, which runs before any timing:
    // the tally's cost is the test build's, not the library's
    vrx::platform::CountAllocationsForTesting(false);
    // the passes of an iteration, each with its times; taken in a turning
    // order, so that none is always first (after the bookkeeping) or last
    struct Pass {
        const std::function<void()>* run;
        std::vector<uint64_t>* times;
    };
    std::vector<Pass> passes = {{&round, &rounds}};
    // as many of each pass between two clock reads as take some 2 us, up to
    // 64: a clock read costs tens of nanoseconds, and on these machines the
    // clock moves in steps of about 10, which would blur a round of a few
    // hundred. The first rounds after another case meet the caches as that
    // case left them (after one of 4 MiB, some microseconds a round), and a
    // trial of those alone chose one round between two clock reads where
    // every later round takes a hundred nanoseconds or so: so a round that
    // takes under a millisecond, however cold, is followed by three untimed
    // ones and the fastest of three trials of four; a longer one is timed
    // alone anyway, and the host is spared the rounds of megabytes a trial
    // would add
    uint64_t trial = Now();
    round();
    trial = Now() - trial;
    if (trial < 1000000) {
        for (int i = 0; i < 3; ++i) round();
        for (int t = 0; t < 3; ++t) {
            const uint64_t start = Now();
            for (int i = 0; i < 4; ++i) round();
            trial = std::min(trial, (Now() - start) / 4);
        }
    }
    // what the host noted of those rounds is of no use to anyone
    host.ClearLogs();
    const int batch = static_cast<int>(std::clamp<uint64_t>(trial > 0 ? 2000 / trial : 64, 1, 64));
    state.counters["batch"] = batch;
    if (bare != nullptr) passes.push_back({bare, &bares});
    if (floor != nullptr) passes.push_back({floor, &floors});
    size_t turn = 0;
    for (auto _ : state) {
        uint64_t start = Now();
        for (size_t k = 0; k < passes.size(); ++k) {
            const Pass& pass = passes[(turn + k) % passes.size()];
            for (int i = 0; i < batch; ++i) (*pass.run)();
            const uint64_t end = Now();
            pass.times->push_back((end - start) / static_cast<uint64_t>(batch));
            start = end;
        }
        ++turn;
        // the host keeps every ledger event and call count until told to forget them
        if (rounds.size() % std::max<size_t>(1, kRoundsBetweenClears / batch) == 0) {
            state.PauseTiming();
            host.ClearLogs();
            state.ResumeTiming();
        }
    }
    references::gCounting = false;
    vrx::platform::CountAllocationsForTesting(true);
    host.ClearLogs();
    const double roundSeconds = MedianSeconds(rounds);
    state.counters["round"] = roundSeconds;
    if (roundSeconds <= 0) return;
    if (bare != nullptr) {
        state.counters["bare"] = MedianSeconds(bares);
        state.counters["x"] = state.counters["bare"] / roundSeconds;
    }
    if (floor != nullptr) {
        state.counters["floor"] = MedianSeconds(floors);
        state.counters["xf"] = state.counters["floor"] / roundSeconds;
    }
}

// --- the table and the goals --------------------------------------------------------------------

const char* const kKinds[] = {"ascii", "latin", "cjk", "emoji", "mixed"};

std::string ReaderCase(int view, const Corpus& corpus) {
    return std::string("rbText.") + kViewNames[view] + "/" + corpus.name;
}
// the 16-byte ASCII UTF8Data round again, its references counted by the stand-in host
std::string ShortHostCase(const Corpus& corpus) { return ReaderCase(vrx::rbText::kUTF8, corpus) + "/standin-refs"; }
std::string LockPairCase(const Corpus& corpus) { return "standin-lock-unlock/" + corpus.name; }

const Corpus& CorpusOf(const std::vector<Corpus>& corpora, const std::string& kind, size_t size) {
    return *std::find_if(corpora.begin(), corpora.end(),
                         [&](const Corpus& c) { return c.kind == kind && c.size == size; });
}

std::string Ratio(double value) {
    if (value <= 0) return "    -";
    char text[16];
    std::snprintf(text, sizeof text, "%5.2fx", value);
    return text;
}

void PrintTable(const bench::CounterReporter& reporter, const std::map<std::string, RoundFacts>& facts,
                const std::vector<Corpus>& corpora) {
    std::printf("\nGB/s of input (bytes of UTF-8), and rbText speed / peer speed (above 1: rbText is faster)\n");
    for (const char* kind : kKinds) {
        std::printf("%-6s %-14s %6s %9s %-12s %9s %7s %7s %6s %6s\n", kind, "view", "size", "rbText", "bare",
                    "bare GB/s", "x", "xf", "blocks", "calls");
        for (int view = 0; view < kViewCount; ++view) {
            for (size_t size : kSizes) {
                const Corpus& corpus = CorpusOf(corpora, kind, size);
                const std::string name = ReaderCase(view, corpus);
                const double bytes = static_cast<double>(corpus.utf8.size());
                const double ours = reporter.Median(name, "round");
                if (ours <= 0) continue;
                const double bare = reporter.Median(name, "bare");
                char bareSpeed[16] = "-";
                if (bare > 0) std::snprintf(bareSpeed, sizeof bareSpeed, "%.2f", bytes / bare / 1e9);
                const RoundFacts& f = facts.at(name);
                std::printf("%-6s %-14s %6s %9.2f %-12s %9s %7s %7s %6llu %6lld\n", "", kViewNames[view],
                            SizeName(size).c_str(), bytes / ours / 1e9, BareName(BareOf(view, corpus)), bareSpeed,
                            Ratio(reporter.Median(name, "x")).c_str(), Ratio(reporter.Median(name, "xf")).c_str(),
                            static_cast<unsigned long long>(f.blocks), static_cast<long long>(f.TotalCalls()));
            }
        }
    }
    std::printf(
        "  a round: construct the rbText over the host string, ask for one view (its first request), destroy it;\n"
        "           each iteration times a round, a bare pass and a floor pass by turns; GB/s and ratios are medians\n"
        "  bare: the bare work into a buffer made beforehand (IsASCII: one vrx::IsASCII pass over the host's bytes;\n"
        "        UTF8ToUTF16/32: the bare converter; host request: the host's conversion to the view's code);\n"
        "  x = bare / round; xf = floor / round, the floor being the bare work and the round's host calls\n"
        "  blocks: blocks a round obtains from the library's allocator; calls: host calls a round makes; both\n"
        "          counted in the check\n"
        "  the references to the strings are counted by the bench while these are timed, as the real host does\n");
    const Corpus& big = CorpusOf(corpora, "ascii", kBareGoalFrom);
    const double pair = reporter.Median(LockPairCase(big), "round");
    if (pair > 0) {
        std::printf("  the stand-in host's own lock and unlock of the %s string: %.3f ms a pair (it describes\n"
                    "  the string in its ledger at each); a round takes two pairs\n",
                    big.name.c_str(), pair * 1e3);
    }
}

// The host calls the path of UTF8Data on a UTF-8 string consists of: the
// object's lock and the source's encoding, the host's bytes and their count
// (which the view takes as it stands), and the unlock at the end.
const std::set<std::string> kUTF8PathCalls = {"REALLockString", "REALGetStringEncoding", "StringGetCString",
                                              "LenB( s as string ) as integer", "REALUnlockString"};

void PrintShortRound(const bench::CounterReporter& reporter, const RoundFacts& facts, const RoundFacts& first,
                     const Corpus& corpus) {
    std::printf("\nUTF8Data on the %zu-byte string %s, a round:\n", corpus.utf8.size(), corpus.name.c_str());
    const char* const kNames[] = {"the references counted here, every other call the stand-in host's",
                                  "against the stand-in host, its references included",
                                  "its host calls alone, made directly (the floor)"};
    const std::string name = ReaderCase(vrx::rbText::kUTF8, corpus);
    const double nanos[] = {reporter.Median(name, "round"), reporter.Median(ShortHostCase(corpus), "round"),
                            reporter.Median(name, "floor")};
    for (int i = 0; i < 3; ++i) {
        char time[32] = "not timed";
        if (nanos[i] > 0) std::snprintf(time, sizeof time, "%.0f ns", nanos[i] * 1e9);
        std::printf("  %-9s  %s\n", time, kNames[i]);
    }
    std::printf("  host calls a round: %lld\n", static_cast<long long>(facts.TotalCalls()));
    for (const auto& call : facts.calls) {
        std::printf("    %-32s %lld%s\n", call.first.c_str(), static_cast<long long>(call.second),
                    kUTF8PathCalls.count(call.first) != 0 ? "" : "   (not a call of this path)");
    }
    // what the first round in the process made besides: the look-up of what the library keeps
    for (const auto& call : first.calls) {
        const auto steady = facts.calls.find(call.first);
        const int64_t more = call.second - (steady == facts.calls.end() ? 0 : steady->second);
        if (more > 0) {
            std::printf("  the first round in the process also made: %s %lld\n", call.first.c_str(),
                        static_cast<long long>(more));
        }
    }
    std::printf("  blocks obtained a round: %llu\n", static_cast<unsigned long long>(facts.blocks));
}

void PrintGoals(const bench::CounterReporter& reporter, const std::map<std::string, RoundFacts>& facts,
                const std::vector<Corpus>& corpora, const Corpus& shortCorpus) {
    std::printf("\ngoals (rbText speed / peer speed in this run): floor / round at every size, bare / round from %s\n",
                SizeName(kBareGoalFrom).c_str());
    int met = 0, missed = 0, unmeasured = 0;
    for (const char* kind : kKinds) {
        for (int view = 0; view < kViewCount; ++view) {
            double floorWorst = 0, bareWorst = 0;
            size_t floorAt = 0, bareAt = 0;
            bool measured = true, hasBare = false, shared = true;
            for (size_t size : kSizes) {
                const Corpus& corpus = CorpusOf(corpora, kind, size);
                const std::string name = ReaderCase(view, corpus);
                const double xf = reporter.Median(name, "xf");
                if (xf <= 0) measured = false;
                if (floorAt == 0 || xf < floorWorst) {
                    floorWorst = xf;
                    floorAt = size;
                }
                if (BareOf(view, corpus) != Bare::kNone && size >= kBareGoalFrom) {
                    hasBare = true;
                    const double x = reporter.Median(name, "x");
                    if (bareAt == 0 || x < bareWorst) {
                        bareWorst = x;
                        bareAt = size;
                    }
                }
                const RoundFacts& f = facts.at(name);
                if (IsByteView(view) && corpus.ascii && (f.blocks != 0 || f.bytesCopied != 0)) shared = false;
            }
            std::printf("  %-13s %-5s floor %s (worst at %4s)", kViewNames[view], kind, Ratio(floorWorst).c_str(),
                        SizeName(floorAt).c_str());
            if (hasBare) {
                std::printf("  bare %s (worst at %2s)", Ratio(bareWorst).c_str(), SizeName(bareAt).c_str());
            } else {
                std::printf("  bare     -           ");
            }
            std::printf("  target >= %.2fx", kTarget);
            const bool ascii = std::string(kind) == "ascii";
            if (IsByteView(view) && ascii) std::printf(", no block and no byte copied");
            if (!measured) {
                ++unmeasured;
                std::printf("  not measured\n");
                continue;
            }
            const bool ok = floorWorst >= kTarget && (!hasBare || bareWorst >= kTarget) && shared;
            std::printf("  %s\n", ok ? "met" : "NOT met");
            ok ? ++met : ++missed;
        }
    }

    const RoundFacts& f = facts.at(ReaderCase(vrx::rbText::kUTF8, shortCorpus));
    std::string others;
    for (const auto& call : f.calls) {
        if (kUTF8PathCalls.count(call.first) == 0) others += (others.empty() ? "" : ", ") + call.first;
    }
    std::printf("  %-13s %-5s %lld host calls a round, ", kViewNames[vrx::rbText::kUTF8], shortCorpus.name.c_str(),
                static_cast<long long>(f.TotalCalls()));
    if (others.empty()) {
        std::printf("none off its path  met\n");
        ++met;
    } else {
        std::printf("off its path: %s  NOT met\n", others.c_str());
        ++missed;
    }
    std::printf("goals: %d met, %d not met", met, missed);
    if (unmeasured > 0) std::printf(", %d not measured", unmeasured);
    std::printf("\n");
}

// --form=NAME: the form the converters are limited to; false, with a
// message, for a name this program cannot force.
bool TakeForm(int& argc, char** argv, std::string& form) {
    return bench::TakeFormArguments(argc, argv, [&form](const std::string& name) {
        form = name;
        if (name == "best") return true;
        using vrx::unicode_detail::Path;
        const std::map<std::string, Path> kForms = {
            {"avx512", Path::kAvx512}, {"avx2", Path::kAvx2}, {"ssse3", Path::kSsse3}, {"sse2", Path::kSse2}};
        const auto found = kForms.find(name);
        if (found == kForms.end() || !vrx::unicode_detail::PathAvailable(found->second)) {
            std::fprintf(stderr,
                         "string_reader_bench: --form=%s: not a form the library can be limited to here (best, "
                         "avx512, avx2, ssse3 or sse2, as the processor has them)\n",
                         name.c_str());
            return false;
        }
        vrx::unicode_detail::LimitPathForTesting(found->second);
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string form = "best";
    if (!TakeForm(argc, argv, form)) return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    std::printf("converters: %s\n", form == "best" ? "the processor's best form (no --form)"
                                                   : ("limited to the " + form + " form (--form)").c_str());

    standin::Host host;
    references::gResolver = standin::Host::Resolver();
    vrx::SetHostResolver(reinterpret_cast<vrx::HostResolverFn>(&references::Resolve));
    vrx::RefreshHostVersion();

    std::vector<Corpus> corpora;
    const std::u32string texts[] = {MakeText(1, AsciiSentence), MakeText(2, LatinSentence), MakeText(3, CJKSentence),
                                    MakeText(4, EmojiRun), MakeText(5, MixedSentence)};
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        for (size_t size : kSizes) corpora.push_back(CutCorpus(kKinds[k], texts[k], size));
    }
    for (Corpus& corpus : corpora) {
        corpus.handle = host.NewString(corpus.utf8, standin::kEncodingUTF8).handle;
        corpus.hostBytes = host.StringBytesAddress(corpus.handle);
        references::gStrings.push_back(corpus.handle);
    }
    const Corpus& shortCorpus = CorpusOf(corpora, "ascii", kSizes[0]);
    PrintCorpora(corpora);

    // the check, before any timing; its first round is the process's first, which looks up what the library keeps
    std::printf("\ncheck (each round against the stand-in host, its view against the text made here, its block as "
                "bound; each peer's output and host calls; before any timing):\n");
    Checker checker(host);
    const RoundFacts firstFacts = checker.CheckRound(shortCorpus, vrx::rbText::kUTF8);
    std::map<std::string, RoundFacts> facts;
    for (const Corpus& corpus : corpora) {
        for (int view = 0; view < kViewCount; ++view) {
            const RoundFacts round = facts[ReaderCase(view, corpus)] = checker.CheckRound(corpus, view);
            checker.CheckPeers(corpus, view, round);
        }
    }
    // a counter that counts nothing would meet the byte views' goal by itself
    if (facts[ReaderCase(vrx::rbText::kUTF16, shortCorpus)].blocks == 0) {
        checker.Wrong("the block counter", "UTF16Data of ASCII text makes a block of its own, and none was counted");
    }
    if (checker.Differences() == 0) std::printf("  all views, blocks and peers give the expected text\n");
    std::printf("\n");
    std::fflush(stdout);

    // One case per view and string, its rounds and its peers' passes by turns.
    for (const Corpus& each : corpora) {
        for (int view = 0; view < kViewCount; ++view) {
            const Corpus* corpus = &each;
            const Bare bare = BareOf(view, each);
            const std::string name = ReaderCase(view, each);
            benchmark::RegisterBenchmark(name.c_str(), [&, corpus, view, bare, name](benchmark::State& state) {
                // a buffer each, so that at sizes past the caches each pass
                // finds its destination as the round finds its block: two
                // other passes' writes since it last wrote there
                std::vector<char32_t> bareOut(corpus->utf8.size() + 4), floorOut(corpus->utf8.size() + 4);
                const std::function<void()> barePass = [&] {
                    benchmark::DoNotOptimize(BarePass(bare, view, *corpus, bareOut.data()));
                };
                const std::function<void()> floorPass = [&] { FloorPass(bare, view, *corpus, floorOut.data()); };
                TimeByTurns(state, host, true, [&] { Round(corpus->handle, view); },
                            bare != Bare::kNone ? &barePass : nullptr, &floorPass);
                checker.CheckReferences(name + " while timed");
            });
        }
    }
    const Corpus* big = &CorpusOf(corpora, "ascii", kBareGoalFrom);
    benchmark::RegisterBenchmark(LockPairCase(*big).c_str(), [&, big](benchmark::State& state) {
        TimeByTurns(state, host, false, [&] { HostLockPair(big->handle); });
    });
    const Corpus* small = &shortCorpus;
    benchmark::RegisterBenchmark(ShortHostCase(shortCorpus).c_str(), [&, small](benchmark::State& state) {
        TimeByTurns(state, host, false, [&] { Round(small->handle, vrx::rbText::kUTF8); });
    });

    bench::CounterReporter reporter({"round", "bare", "floor", "x", "xf"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter, facts, corpora);
    PrintShortRound(reporter, facts.at(ReaderCase(vrx::rbText::kUTF8, shortCorpus)), firstFacts, shortCorpus);
    PrintGoals(reporter, facts, corpora, shortCorpus);
    benchmark::Shutdown();
    // the references the stand-in host counted while timing: it must hold none
    const standin::LedgerReport ledger = host.Ledger();
    if (!ledger.Clean()) checker.Wrong("the rounds timed against the stand-in host", ledger.Describe());
    if (checker.Differences() > 0) {
        std::printf("\n!!!!!!!! %d WRONG OUTPUT(S) in the checks: these timings measure wrong results !!!!!!!!\n",
                    checker.Differences());
        return 1;
    }
    return 0;
}
