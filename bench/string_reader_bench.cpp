// string_reader_bench.cpp - rbText reading host strings of the stand-in host,
// beside the bare routines its views are built on.
//
// Three host strings of 1 MiB of UTF-8 (code 0x08000100), the same on every
// run, made here and cut at a character boundary: ASCII prose; Chinese and
// Japanese text; and a text mixing ASCII, Latin, Cyrillic, Greek, CJK and
// emoji sentence by sentence. And one of 16 ASCII bytes. None holds U+FEFF or
// U+FFFE, which the converters drop by rule.
//
// A round is what a caller of rbText does: construct it over the string, ask
// for one view, destroy it. Each case times rounds of one view on one string,
// so that every view is the first request on its object:
//   - the five byte views of the ASCII string, which must share the host's
//     own bytes: no block obtained, no byte copied. Peer: one vrx::IsASCII
//     pass over the same bytes, the least a reader can do to know that;
//   - UTF16Data and UTF32Data of the ASCII string, built by widening. Peer:
//     the plain widening loop, 8 to 16 or 32 bits, built at -O3;
//   - UTF16Data and UTF32Data of the CJK and the mixed string, decoded by the
//     library. Peer: the bare converter (UTF8ToUTF16, UTF8ToUTF32) into a
//     buffer made beforehand;
//   - UTF8Data of the 16-byte string: the time of a round, and the host calls
//     it makes, by name.
//
// A case times its rounds and its peer's passes by turns, one of each an
// iteration, and gives the median of each and their ratio: on this shared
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
// on their own, to show what they would weigh; the 16-byte round is timed
// both ways, and beside it its host calls made directly, without the library.
//
// Before any timing, every round runs once against the stand-in host, all of
// its services included, and every peer runs once; each view and output is
// compared with the text made by the small coder below, and with the host's
// own address where a byte view must share it, and the host's ledger must be
// clean and its findings empty. A difference is shown loudly ("WRONG
// OUTPUT"), and the program then exits 1 after its run. The same pass counts
// the blocks each round obtains from the library's allocator (this program
// links a copy of the library built with the test hooks, which counts them:
// AllocationsMadeForTesting in platform.h) and the host calls it makes, by
// the host's own call counts.
//
// After Google Benchmark's own lines (per case the median seconds of a
// round, "round", and of a pass of its peer, "peer", and their ratio, "x")
// come a table of GB/s of input per case, with its peer and the ratio
// rbText speed / peer speed (above 1: rbText is faster), the 16-byte round
// and its host calls by name, and then one line per goal, reported and not
// enforced: the exit code is 0 unless a check failed. With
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
#include "core/plugin.h"
#include "platform/platform.h"
#include "standin_host.h"
#include "text/unicode.h"
#include "values/string_reader.h"

#include "bench_text.h"

namespace {

constexpr size_t kCorpusBytes = size_t{1} << 20;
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
    std::string name;
    std::string utf8;
    std::u16string utf16;
    std::u32string utf32;
    void* handle = nullptr;  // the host string, held by the host
    const void* hostBytes = nullptr;  // its bytes, as "StringGetCString" gives them
};

Corpus CorpusOf(const char* name, std::u32string text) {
    Corpus corpus;
    corpus.name = name;
    corpus.utf8 = EncodeUTF8(text);
    corpus.utf16 = EncodeUTF16(text);
    corpus.utf32 = std::move(text);
    return corpus;
}

// Sentences from `sentence` up to kCorpusBytes of UTF-8, cut at the last character that fits.
template <class Sentence>
Corpus MakeCorpus(const char* name, uint64_t seed, Sentence sentence) {
    Random random(seed);
    std::u32string text;
    size_t bytes = 0;
    while (bytes < kCorpusBytes) {
        const size_t before = text.size();
        sentence(random, text);
        for (size_t i = before; i < text.size(); ++i) bytes += UTF8Length(text[i]);
    }
    size_t keep = 0;
    for (bytes = 0; keep < text.size() && bytes + UTF8Length(text[keep]) <= kCorpusBytes; ++keep) {
        bytes += UTF8Length(text[keep]);
    }
    text.resize(keep);
    return CorpusOf(name, std::move(text));
}

void PrintCorpora(const std::vector<Corpus>& corpora) {
    std::printf("host strings (UTF-8, code 0x08000100: bytes, characters, and the share of characters of "
                "1/2/3/4 bytes):\n");
    for (const auto& corpus : corpora) {
        std::array<size_t, 5> byLength{};
        for (const char32_t c : corpus.utf32) ++byLength[UTF8Length(c)];
        const double characters = static_cast<double>(corpus.utf32.size());
        std::printf("  %-7s %8zu bytes, %8zu characters: %5.1f%% %5.1f%% %5.1f%% %5.1f%%\n", corpus.name.c_str(),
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

// The ASCII limit: the plain loop widening each byte to a unit, vectorised
// whatever the build's level (at -O2 GCC leaves it a byte at a time). Out of
// line, so that every call walks the whole input; it stores a zero after the
// text, as the views have one.
template <class Unit>
__attribute__((noinline, optimize("O3"))) size_t WidenVectorised(const uint8_t* in, size_t count, Unit* out) {
    for (size_t i = 0; i < count; ++i) out[i] = in[i];
    out[count] = 0;
    return count;
}

enum class PeerKind { kIsASCII, kWiden16, kWiden32, kToUTF16, kToUTF32 };

struct Peer {
    const char* name;
    PeerKind kind;
};

const Peer kPeers[] = {
    {"IsASCII", PeerKind::kIsASCII}, {"widen16-O3", PeerKind::kWiden16}, {"widen32-O3", PeerKind::kWiden32},
    {"UTF8ToUTF16", PeerKind::kToUTF16}, {"UTF8ToUTF32", PeerKind::kToUTF32},
};

const Peer& PeerNamed(const std::string& name) {
    return *std::find_if(std::begin(kPeers), std::end(kPeers), [&](const Peer& p) { return name == p.name; });
}

// One pass of `kind` over the host's bytes of `corpus` into `out`, which has
// room for 4 bytes a byte and the zero. Gives the units written, or for
// IsASCII 1 when the bytes are ASCII.
__attribute__((noinline)) uint64_t PeerPass(PeerKind kind, const Corpus& corpus, void* out) {
    const auto* bytes = static_cast<const uint8_t*>(corpus.hostBytes);
    const size_t count = corpus.utf8.size();
    uint64_t result = 0;
    switch (kind) {
        case PeerKind::kIsASCII: result = vrx::IsASCII(bytes, static_cast<int64_t>(count)) ? 1 : 0; break;
        case PeerKind::kWiden16: result = WidenVectorised(bytes, count, static_cast<char16_t*>(out)); break;
        case PeerKind::kWiden32: result = WidenVectorised(bytes, count, static_cast<char32_t*>(out)); break;
        case PeerKind::kToUTF16:
            result = vrx::UTF8ToUTF16(bytes, static_cast<uint32_t>(count), static_cast<char16_t*>(out));
            break;
        case PeerKind::kToUTF32:
            result = vrx::UTF8ToUTF32(bytes, static_cast<uint32_t>(count), static_cast<char32_t*>(out));
            break;
    }
    benchmark::ClobberMemory();
    return result;
}

// The host calls a round of UTF8Data on a UTF-8 string makes, in its order,
// made directly: the host's share of such a round. The check compares their
// counts with the round's.
__attribute__((noinline)) void HostCallsOfUTF8Round(void* handle) {
    const auto string = static_cast<vrx::HostString>(handle);
    int64_t length = 0;
    // the object's lock, its encoding, and the bytes it keeps as the UTF8 view
    vrx::REALLockString(string);
    benchmark::DoNotOptimize(vrx::REALGetStringEncoding(string));
    benchmark::DoNotOptimize(vrx::GetCStringWithLength(string, &length));
    benchmark::DoNotOptimize(length);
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
                right = SameText(corpus.utf16, result.data, result.length, why);
            } else if (view == vrx::rbText::kUTF32) {
                right = SameText(corpus.utf32, result.data, result.length, why);
            } else {
                right = SameText(corpus.utf8, result.data, result.length, why);
                if (result.data != corpus.hostBytes) facts.bytesCopied = result.length;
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

    void CheckPeer(const Peer& peer, const Corpus& corpus) {
        std::vector<char32_t> out(corpus.utf8.size() + 4, 0xFFFFFFFF);
        const uint64_t result = PeerPass(peer.kind, corpus, out.data());
        const std::string what = std::string(peer.name) + " on " + corpus.name;
        std::string why;
        bool right = true;
        switch (peer.kind) {
            case PeerKind::kIsASCII:
                right = result == 1;
                why = "the bytes are ASCII, and it says they are not";
                break;
            case PeerKind::kWiden16:
            case PeerKind::kToUTF16: right = SameText(corpus.utf16, out.data(), result, why); break;
            case PeerKind::kWiden32:
            case PeerKind::kToUTF32: right = SameText(corpus.utf32, out.data(), result, why); break;
        }
        if (!right) Wrong(what, why);
    }

    // The host calls made directly must be those of the round they stand for.
    void CheckHostCalls(const Corpus& corpus, const RoundFacts& round) {
        host_.ClearLogs();
        HostCallsOfUTF8Round(corpus.handle);
        if (host_.CallCounts() != round.calls) {
            Wrong("host calls of a UTF8Data round on " + corpus.name,
                  "made directly, they are not the calls the round makes: update HostCallsOfUTF8Round");
        }
        CheckHost("host calls on " + corpus.name);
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

// Times `round` and, when given, `peer` by turns, one of each an iteration,
// the references counted here or by the stand-in host. On this shared
// machine, whose speed changes from one second to the next, two cases of the
// same code timed one after the other can differ by a third; taken by turns,
// both meet the machine as it is at that moment. The counters give the
// median time of a round ("round") and of a pass of the peer ("peer"), in
// seconds, their ratio peer / round ("x": rbText's speed over the peer's),
// and the blocks obtained an iteration.
void TimeByTurns(benchmark::State& state, standin::Host& host, bool countReferences,
                 const std::function<void()>& round, const std::function<void()>* peer = nullptr) {
    std::vector<uint64_t> rounds, passes;
    rounds.reserve(1 << 16);
    if (peer != nullptr) passes.reserve(1 << 16);
    const uint64_t blocksBefore = vrx::platform::AllocationsMadeForTesting();
    references::gCounting = countReferences;
    for (auto _ : state) {
        const uint64_t start = Now();
        round();
        const uint64_t between = Now();
        rounds.push_back(between - start);
        if (peer != nullptr) {
            (*peer)();
            passes.push_back(Now() - between);
        }
        // the host keeps every ledger event and call count until told to forget them
        if (rounds.size() % kRoundsBetweenClears == 0) {
            state.PauseTiming();
            host.ClearLogs();
            state.ResumeTiming();
        }
    }
    references::gCounting = false;
    host.ClearLogs();
    const double blocks = static_cast<double>(vrx::platform::AllocationsMadeForTesting() - blocksBefore);
    state.counters["blocks"] = blocks / static_cast<double>(rounds.empty() ? 1 : rounds.size());
    const double roundSeconds = MedianSeconds(rounds);
    state.counters["round"] = roundSeconds;
    if (peer != nullptr) {
        const double peerSeconds = MedianSeconds(passes);
        state.counters["peer"] = peerSeconds;
        if (roundSeconds > 0) state.counters["x"] = peerSeconds / roundSeconds;
    }
}

// Keeps Google Benchmark's console lines and collects, per case, the seconds
// of a round and of its peer's pass, and their ratio (one value per repetition).
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            // with --benchmark_display_aggregates_only only the aggregates come here
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            auto& values = (median ? medians_ : values_)[run.run_name.function_name];
            for (const char* counter : {"round", "peer", "x"}) {
                const auto found = run.counters.find(counter);
                if (found != run.counters.end()) values[counter].push_back(found->second.value);
            }
        }
    }

    /// The median of `counter` of case `name`; 0 when it did not run.
    double Median(const std::string& name, const char* counter) const {
        const std::vector<double>* values = Find(values_, name, counter);
        if (values == nullptr) values = Find(medians_, name, counter);
        if (values == nullptr) return 0;
        std::vector<double> sorted = *values;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

private:
    using Values = std::map<std::string, std::map<std::string, std::vector<double>>>;
    static const std::vector<double>* Find(const Values& from, const std::string& name, const char* counter) {
        const auto found = from.find(name);
        if (found == from.end()) return nullptr;
        const auto values = found->second.find(counter);
        return values == found->second.end() || values->second.empty() ? nullptr : &values->second;
    }
    Values values_;   // each repetition
    Values medians_;  // Google Benchmark's medians, when only those are shown
};

// --- the table and the goals --------------------------------------------------------------------

struct Row {
    int view;
    const char* corpus;
    const char* peer;
};

// Each 1 MiB case beside its peer, in the order of the table.
const Row kRows[] = {
    {vrx::rbText::kBytes0500, "ascii", "IsASCII"},  {vrx::rbText::kBytes0000, "ascii", "IsASCII"},
    {vrx::rbText::kAscii, "ascii", "IsASCII"},      {vrx::rbText::kUTF8, "ascii", "IsASCII"},
    {vrx::rbText::kBytes0201, "ascii", "IsASCII"},  {vrx::rbText::kUTF16, "ascii", "widen16-O3"},
    {vrx::rbText::kUTF32, "ascii", "widen32-O3"},   {vrx::rbText::kUTF16, "cjk", "UTF8ToUTF16"},
    {vrx::rbText::kUTF32, "cjk", "UTF8ToUTF32"},    {vrx::rbText::kUTF16, "mixed", "UTF8ToUTF16"},
    {vrx::rbText::kUTF32, "mixed", "UTF8ToUTF32"},
};

const char* const kShortCorpus = "short16";

std::string ReaderCase(int view, const std::string& corpus) {
    return std::string("rbText.") + kViewNames[view] + "/" + corpus;
}
// a row's case: its rounds and its peer's passes by turns
std::string RowCase(const Row& row) { return ReaderCase(row.view, row.corpus) + "/" + row.peer; }
// the short round again, its references counted by the stand-in host
std::string ShortHostCase() { return ReaderCase(vrx::rbText::kUTF8, kShortCorpus) + "/standin-refs"; }
std::string ShortHostCallsCase() { return std::string("host-calls/") + kShortCorpus; }
std::string LockPairCase(const std::string& corpus) { return "standin-lock-unlock/" + corpus; }

const Corpus& CorpusNamed(const std::vector<Corpus>& corpora, const std::string& name) {
    return *std::find_if(corpora.begin(), corpora.end(), [&](const Corpus& c) { return c.name == name; });
}

// rbText's speed against its peer's on a row; 0 when the row did not run.
double RatioOf(const TableReporter& reporter, const Row& row) { return reporter.Median(RowCase(row), "x"); }

void PrintTable(const TableReporter& reporter, const std::map<std::string, RoundFacts>& facts,
                const std::vector<Corpus>& corpora) {
    std::printf("\nGB/s of input (1 MiB of UTF-8), and in brackets rbText speed / peer speed (above 1: rbText is "
                "faster)\n");
    std::printf("%-14s %-6s %8s  %-12s %16s  %6s %6s %6s\n", "view", "corpus", "rbText", "peer", "peer GB/s",
                "blocks", "copied", "calls");
    for (const Row& row : kRows) {
        const double bytes = static_cast<double>(CorpusNamed(corpora, row.corpus).utf8.size());
        const double ours = reporter.Median(RowCase(row), "round");
        const double theirs = reporter.Median(RowCase(row), "peer");
        if (ours <= 0 || theirs <= 0) continue;
        char peer[40];
        std::snprintf(peer, sizeof peer, "%.2f (%.2fx)", bytes / theirs / 1e9, RatioOf(reporter, row));
        const RoundFacts& f = facts.at(ReaderCase(row.view, row.corpus));
        std::printf("%-14s %-6s %8.2f  %-12s %16s  %6llu %6lld %6lld\n", kViewNames[row.view], row.corpus,
                    bytes / ours / 1e9, row.peer, peer, static_cast<unsigned long long>(f.blocks),
                    static_cast<long long>(f.bytesCopied), static_cast<long long>(f.TotalCalls()));
    }
    std::printf(
        "  a round: construct the rbText over the host string, ask for one view (its first request), destroy it;\n"
        "           each iteration times a round and a pass of its peer by turns, the GB/s and ratios are medians\n"
        "  IsASCII: one vrx::IsASCII pass over the host's bytes; widen16/32-O3: the plain loop widening each byte,\n"
        "           built at -O3; UTF8ToUTF16/32: the bare converter into a buffer made beforehand\n"
        "  blocks: blocks a round obtains from the library's allocator; copied: bytes of a byte view that are not\n"
        "          the host's own (the address StringGetCString gives); calls: host calls a round makes; all three\n"
        "          counted in the check\n"
        "  the references to the strings are counted by the bench while these are timed, as the real host does\n");
    const double pair = reporter.Median(LockPairCase("ascii"), "round");
    const double round = reporter.Median(RowCase(kRows[0]), "round");
    if (pair > 0) {
        std::printf("  the stand-in host's own lock and unlock of the 1 MiB ASCII string: %.2f ms a pair (it describes\n"
                    "  the string in its ledger at each), a round of %s takes two pairs",
                    pair * 1e3, kViewNames[kRows[0].view]);
        if (round > 0) std::printf(" and %.3f ms without them", round * 1e3);
        std::printf("\n");
    }
}

// The host calls the path of UTF8Data on a UTF-8 string consists of: the
// object's lock and the source's encoding, the host's bytes and their count
// (which the view takes as it stands), and the unlock at the end.
const std::set<std::string> kUTF8PathCalls = {"REALLockString", "REALGetStringEncoding", "StringGetCString",
                                              "LenB( s as string ) as integer", "REALUnlockString"};

void PrintShortRound(const TableReporter& reporter, const RoundFacts& facts, const RoundFacts& first,
                     const Corpus& corpus) {
    std::printf("\nUTF8Data on the %zu-byte string, a round:\n", corpus.utf8.size());
    const char* const kNames[] = {"the references counted here, every other call the stand-in host's",
                                  "against the stand-in host, its references included",
                                  "its host calls alone, made directly to the stand-in host"};
    const std::string cases[] = {ReaderCase(vrx::rbText::kUTF8, corpus.name), ShortHostCase(), ShortHostCallsCase()};
    for (int i = 0; i < 3; ++i) {
        const double nanos = reporter.Median(cases[i], "round") * 1e9;
        char time[32] = "not timed";
        if (nanos > 0) std::snprintf(time, sizeof time, "%.0f ns", nanos);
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

void PrintGoals(const TableReporter& reporter, const std::map<std::string, RoundFacts>& facts) {
    std::printf("\ngoals (rbText speed / peer speed in this run)\n");
    int met = 0, missed = 0, unmeasured = 0;
    for (const Row& row : kRows) {
        const bool byteView = row.view <= vrx::rbText::kBytes0201;
        const bool ascii = std::string(row.corpus) == "ascii";
        // UTF32Data of ASCII text is in the table only
        if (!byteView && ascii && row.view != vrx::rbText::kUTF16) continue;
        const double target = byteView || ascii ? 0.8 : 0.85;
        const double ratio = RatioOf(reporter, row);
        const RoundFacts& f = facts.at(ReaderCase(row.view, row.corpus));
        std::printf("  %-13s %-5s vs %-11s ", kViewNames[row.view], row.corpus, row.peer);
        if (ratio <= 0) {
            ++unmeasured;
            std::printf("    -   target >= %.2fx  not measured\n", target);
            continue;
        }
        bool ok = ratio >= target;
        std::printf("%5.2fx  target >= %.2fx", ratio, target);
        if (byteView) {
            ok = ok && f.blocks == 0 && f.bytesCopied == 0;
            std::printf(", blocks %llu and bytes copied %lld (target 0)", static_cast<unsigned long long>(f.blocks),
                        static_cast<long long>(f.bytesCopied));
        }
        std::printf("  %s\n", ok ? "met" : "NOT met");
        ok ? ++met : ++missed;
    }

    const RoundFacts& f = facts.at(ReaderCase(vrx::rbText::kUTF8, kShortCorpus));
    std::string others;
    for (const auto& call : f.calls) {
        if (kUTF8PathCalls.count(call.first) == 0) others += (others.empty() ? "" : ", ") + call.first;
    }
    const double nanos = reporter.Median(ReaderCase(vrx::rbText::kUTF8, kShortCorpus), "round") * 1e9;
    const double withHost = reporter.Median(ShortHostCase(), "round") * 1e9;
    std::printf("  %-13s %-5s ", kViewNames[vrx::rbText::kUTF8], kShortCorpus);
    if (nanos <= 0) {
        std::printf("   -  ns a round, %lld host calls  not measured\n", static_cast<long long>(f.TotalCalls()));
        ++unmeasured;
    } else {
        std::printf("%4.0f ns a round", nanos);
        if (withHost > 0) std::printf(" (%.0f ns with the stand-in host's references)", withHost);
        std::printf(", %lld host calls, ", static_cast<long long>(f.TotalCalls()));
        if (others.empty()) {
            std::printf("none off its path  met\n");
            ++met;
        } else {
            std::printf("off its path: %s  NOT met\n", others.c_str());
            ++missed;
        }
    }
    std::printf("goals: %d met, %d not met", met, missed);
    if (unmeasured > 0) std::printf(", %d not measured", unmeasured);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    standin::Host host;
    references::gResolver = standin::Host::Resolver();
    vrx::SetHostResolver(reinterpret_cast<vrx::HostResolverFn>(&references::Resolve));
    vrx::RefreshHostVersion();

    std::vector<Corpus> corpora;
    corpora.push_back(MakeCorpus("ascii", 1, AsciiSentence));
    corpora.push_back(MakeCorpus("cjk", 3, CJKSentence));
    corpora.push_back(MakeCorpus("mixed", 5, MixedSentence));
    corpora.push_back(CorpusOf(kShortCorpus, DecodeUTF8("Short host text.")));
    for (Corpus& corpus : corpora) {
        corpus.handle = host.NewString(corpus.utf8, standin::kEncodingUTF8).handle;
        corpus.hostBytes = host.StringBytesAddress(corpus.handle);
        references::gStrings.push_back(corpus.handle);
    }
    const Corpus& shortCorpus = CorpusNamed(corpora, kShortCorpus);
    PrintCorpora(corpora);

    // the check, before any timing; its first round is the process's first, which looks up what the library keeps
    std::printf("\ncheck (each round against the stand-in host, its view against the text made here; each peer's "
                "output; before any timing):\n");
    Checker checker(host);
    const RoundFacts firstFacts = checker.CheckRound(shortCorpus, vrx::rbText::kUTF8);
    std::map<std::string, RoundFacts> facts;
    std::set<std::pair<std::string, std::string>> peers;
    for (const Row& row : kRows) {
        const Corpus& corpus = CorpusNamed(corpora, row.corpus);
        facts[ReaderCase(row.view, row.corpus)] = checker.CheckRound(corpus, row.view);
        if (peers.insert({row.peer, row.corpus}).second) checker.CheckPeer(PeerNamed(row.peer), corpus);
    }
    const RoundFacts& shortFacts = facts[ReaderCase(vrx::rbText::kUTF8, kShortCorpus)] =
        checker.CheckRound(shortCorpus, vrx::rbText::kUTF8);
    checker.CheckHostCalls(shortCorpus, shortFacts);
    // a counter that counts nothing would meet the byte views' goal by itself
    if (facts[ReaderCase(vrx::rbText::kUTF16, "ascii")].blocks == 0) {
        checker.Wrong("the block counter", "UTF16Data of ASCII text makes a block of its own, and none was counted");
    }
    if (checker.Differences() == 0) std::printf("  all views and peers give the expected text\n");
    std::printf("\n");
    std::fflush(stdout);

    // One case per row, its rounds and its peer's passes by turns; then the short round.
    for (const Row& row : kRows) {
        const Corpus* corpus = &CorpusNamed(corpora, row.corpus);
        const int view = row.view;
        const PeerKind kind = PeerNamed(row.peer).kind;
        const std::string name = RowCase(row);
        benchmark::RegisterBenchmark(name.c_str(), [&, corpus, view, kind, name](benchmark::State& state) {
            std::vector<char32_t> out(corpus->utf8.size() + 4);
            const std::function<void()> peer = [&] { benchmark::DoNotOptimize(PeerPass(kind, *corpus, out.data())); };
            TimeByTurns(state, host, true, [&] { Round(corpus->handle, view); }, &peer);
            checker.CheckReferences(name + " while timed");
        });
    }
    const Corpus* ascii = &CorpusNamed(corpora, "ascii");
    benchmark::RegisterBenchmark(LockPairCase("ascii").c_str(), [&, ascii](benchmark::State& state) {
        TimeByTurns(state, host, false, [&] { HostLockPair(ascii->handle); });
    });
    const Corpus* small = &shortCorpus;
    benchmark::RegisterBenchmark(ReaderCase(vrx::rbText::kUTF8, kShortCorpus).c_str(), [&, small](benchmark::State& state) {
        TimeByTurns(state, host, true, [&] { Round(small->handle, vrx::rbText::kUTF8); });
        checker.CheckReferences(ReaderCase(vrx::rbText::kUTF8, kShortCorpus) + " while timed");
    });
    benchmark::RegisterBenchmark(ShortHostCase().c_str(), [&, small](benchmark::State& state) {
        TimeByTurns(state, host, false, [&] { Round(small->handle, vrx::rbText::kUTF8); });
    });
    benchmark::RegisterBenchmark(ShortHostCallsCase().c_str(), [&, small](benchmark::State& state) {
        TimeByTurns(state, host, false, [&] { HostCallsOfUTF8Round(small->handle); });
    });

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter, facts, corpora);
    PrintShortRound(reporter, shortFacts, firstFacts, shortCorpus);
    PrintGoals(reporter, facts);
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
