// unicode_bench.cpp - the UTF converters side by side with their peers.
//
// Each conversion runs over five inputs (ASCII, Latin text with accents, CJK,
// emoji-heavy, and mixed text with illegal bytes) at 64 bytes and 64 KiB of
// UTF-8, against the peers this machine has: glibc iconv, the standard
// library's codecvt facets (deprecated, still shipped), ICU and utfcpp when
// the build finds them. Speed is reported in input bytes per second (for the
// 16- and 32-bit sources, the bytes of their units), and at the end a table
// gives each peer's time as a multiple of ours: above 1 means we are faster.
//
// The illegal-bytes input is valid for its first seven eighths and has an
// illegal byte every 64 bytes after that. Every converter here stops (or
// throws) at the first one, so all of them walk the same seven eighths.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <algorithm>
#include <codecvt>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <locale>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "text/unicode.h"

#if defined(VRX_BENCH_HAVE_ICU)
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#endif
#if __has_include(<utf8cpp/utf8.h>)
#include <utf8cpp/utf8.h>
#define VRX_BENCH_HAVE_UTFCPP 1
#endif

namespace {

using vrx::unicode_detail::Path;

// --- inputs --------------------------------------------------------------------

struct Input {
    std::string name;
    std::string utf8;
    std::u16string utf16;  // of the valid part
    std::u32string utf32;  // of the valid part
};

// Repeats `sample` up to `size` bytes, cut at a character boundary.
std::string Fill(const std::string& sample, size_t size) {
    std::string text;
    while (text.size() < size) text += sample;
    size_t cut = size;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

std::vector<Input> MakeInputs(size_t size) {
    const std::string ascii =
        "The quick brown fox jumps over the lazy dog; 0123456789 <tag attr=\"value\">text</tag>\n";
    const std::string latin =
        "Dès Noël où un zéphyr haï me vêt de glaçons würmiens, je dîne d'exquis rôtis de bœuf "
        "au kir à l'aÿ d'âge mûr & cætera. Ça été très sûr. ";
    const std::string cjk = "日本語のテキストと漢字、ひらがな。中文字符和标点符号。한국어 문장도 섞여 있습니다。";
    const std::string emoji = "😀😃😄😁😆🎉🚀 🌍🔥💯👍 ok 🙂🙃😉😊 🏳️‍🌈 👩‍👩‍👧 ";
    const std::string mixed = "Mixed: ascii, café, 日本, 😀 and more. ";
    std::vector<Input> inputs;
    auto add = [&](const std::string& name, std::string utf8) { inputs.push_back({name, std::move(utf8), {}, {}}); };
    add("ascii", Fill(ascii, size));
    add("latin", Fill(latin, size));
    add("cjk", Fill(cjk, size));
    add("emoji", Fill(emoji, size));
    std::string illegal = Fill(mixed, size);
    for (size_t at = illegal.size() * 7 / 8; at < illegal.size(); at += 64) illegal[at] = '\xFF';
    add("illegal", illegal);
    for (auto& input : inputs) {
        std::vector<char16_t> u16(input.utf8.size() + 1);
        std::vector<char32_t> u32(input.utf8.size() + 1);
        const auto count = static_cast<uint32_t>(input.utf8.size());
        input.utf16.assign(u16.data(), vrx::UTF8ToUTF16(input.utf8.data(), count, u16.data()));
        input.utf32.assign(u32.data(), vrx::UTF8ToUTF32(input.utf8.data(), count, u32.data()));
    }
    return inputs;
}

// --- peers -------------------------------------------------------------------------

// One converter: reads `in` of `bytes` bytes, writes into `out`, gives the units written.
using Converter = std::function<size_t(const void* in, size_t bytes, void* out, size_t outBytes)>;

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    size_t operator()(const void* in, size_t bytes, void* out, size_t outBytes, size_t unit) const {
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
size_t CodecvtIn(const Facet& facet, const void* in, size_t bytes, void* out, size_t outBytes) {
    std::mbstate_t state{};
    const char* from = static_cast<const char*>(in);
    const char* fromNext = from;
    Unit* to = static_cast<Unit*>(out);
    Unit* toNext = to;
    facet.in(state, from, from + bytes, fromNext, to, to + outBytes / sizeof(Unit), toNext);
    return static_cast<size_t>(toNext - to);
}
const std::codecvt_utf8_utf16<char16_t> kCodecvtUtf16;
const std::codecvt_utf8<char32_t> kCodecvtUtf32;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

struct Impl {
    std::string name;
    Converter run;
};

struct Conversion {
    std::string name;
    enum Source { kFromUTF8, kFromUTF16, kFromUTF32 } source;
    std::vector<Impl> impls;  // ours first
};

std::vector<Conversion> MakeConversions() {
    static const Iconv iconv8to16("UTF-16LE", "UTF-8");
    static const Iconv iconv8to32("UTF-32LE", "UTF-8");
    static const Iconv iconv16to32("UTF-32LE", "UTF-16LE");
    static const Iconv iconv32to16("UTF-16LE", "UTF-32LE");
    std::vector<Conversion> conversions;

    Conversion to16{"UTF8ToUTF16", Conversion::kFromUTF8, {}};
    to16.impls.push_back({"vrx", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
                              return vrx::UTF8ToUTF16(static_cast<const uint8_t*>(in), static_cast<uint32_t>(bytes),
                                                      static_cast<char16_t*>(out));
                          }});
    to16.impls.push_back({"vrx_plain", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
                              return vrx::unicode_detail::UTF8ToUTF16On(Path::kPlain, static_cast<const uint8_t*>(in),
                                                                        static_cast<uint32_t>(bytes),
                                                                        static_cast<char16_t*>(out));
                          }});
    to16.impls.push_back({"iconv", [](const void* in, size_t bytes, void* out, size_t outBytes) {
                              return iconv8to16(in, bytes, out, outBytes, 2);
                          }});
    to16.impls.push_back({"codecvt", [](const void* in, size_t bytes, void* out, size_t outBytes) {
                              return CodecvtIn<std::codecvt_utf8_utf16<char16_t>, char16_t>(kCodecvtUtf16, in, bytes,
                                                                                           out, outBytes);
                          }});
#if defined(VRX_BENCH_HAVE_ICU)
    to16.impls.push_back({"icu", [](const void* in, size_t bytes, void* out, size_t outBytes) -> size_t {
                              UErrorCode error = U_ZERO_ERROR;
                              int32_t length = 0;
                              u_strFromUTF8(static_cast<UChar*>(out), static_cast<int32_t>(outBytes / 2), &length,
                                            static_cast<const char*>(in), static_cast<int32_t>(bytes), &error);
                              return U_SUCCESS(error) ? static_cast<size_t>(length) : 0;
                          }});
#endif
#if defined(VRX_BENCH_HAVE_UTFCPP)
    to16.impls.push_back({"utfcpp", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
                              const char* from = static_cast<const char*>(in);
                              auto* to = static_cast<char16_t*>(out);
                              try {
                                  return static_cast<size_t>(utf8::utf8to16(from, from + bytes, to) - to);
                              } catch (const utf8::exception&) {
                                  return 0;
                              }
                          }});
    to16.impls.push_back({"utfcpp_unchecked", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
                              const char* from = static_cast<const char*>(in);
                              auto* to = static_cast<char16_t*>(out);
                              return static_cast<size_t>(utf8::unchecked::utf8to16(from, from + bytes, to) - to);
                          }});
#endif
    conversions.push_back(std::move(to16));

    Conversion to32{"UTF8ToUTF32", Conversion::kFromUTF8, {}};
    to32.impls.push_back({"vrx", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
                              return vrx::UTF8ToUTF32(static_cast<const uint8_t*>(in), static_cast<uint32_t>(bytes),
                                                      static_cast<char32_t*>(out));
                          }});
    to32.impls.push_back({"iconv", [](const void* in, size_t bytes, void* out, size_t outBytes) {
                              return iconv8to32(in, bytes, out, outBytes, 4);
                          }});
    to32.impls.push_back({"codecvt", [](const void* in, size_t bytes, void* out, size_t outBytes) {
                              return CodecvtIn<std::codecvt_utf8<char32_t>, char32_t>(kCodecvtUtf32, in, bytes, out,
                                                                                     outBytes);
                          }});
#if defined(VRX_BENCH_HAVE_UTFCPP)
    to32.impls.push_back({"utfcpp", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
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

    Conversion from16{"UTF16ToUTF32", Conversion::kFromUTF16, {}};
    from16.impls.push_back({"vrx", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
                                return vrx::UTF16ToUTF32(static_cast<const char16_t*>(in),
                                                         static_cast<uint32_t>(bytes / 2), static_cast<char32_t*>(out));
                            }});
    from16.impls.push_back({"iconv", [](const void* in, size_t bytes, void* out, size_t outBytes) {
                                return iconv16to32(in, bytes, out, outBytes, 4);
                            }});
#if defined(VRX_BENCH_HAVE_ICU)
    from16.impls.push_back({"icu", [](const void* in, size_t bytes, void* out, size_t outBytes) -> size_t {
                                UErrorCode error = U_ZERO_ERROR;
                                int32_t length = 0;
                                u_strToUTF32(static_cast<UChar32*>(out), static_cast<int32_t>(outBytes / 4), &length,
                                             static_cast<const UChar*>(in), static_cast<int32_t>(bytes / 2), &error);
                                return U_SUCCESS(error) ? static_cast<size_t>(length) : 0;
                            }});
#endif
    conversions.push_back(std::move(from16));

    Conversion from32{"UTF32ToUTF16", Conversion::kFromUTF32, {}};
    from32.impls.push_back({"vrx", [](const void* in, size_t bytes, void* out, size_t) -> size_t {
                                return static_cast<size_t>(vrx::UTF32ToUTF16(
                                    static_cast<const char32_t*>(in), bytes / 4, static_cast<char16_t*>(out)));
                            }});
    from32.impls.push_back({"iconv", [](const void* in, size_t bytes, void* out, size_t outBytes) {
                                return iconv32to16(in, bytes, out, outBytes, 2);
                            }});
#if defined(VRX_BENCH_HAVE_ICU)
    from32.impls.push_back({"icu", [](const void* in, size_t bytes, void* out, size_t outBytes) -> size_t {
                                UErrorCode error = U_ZERO_ERROR;
                                int32_t length = 0;
                                u_strFromUTF32(static_cast<UChar*>(out), static_cast<int32_t>(outBytes / 2), &length,
                                               static_cast<const UChar32*>(in), static_cast<int32_t>(bytes / 4),
                                               &error);
                                return U_SUCCESS(error) ? static_cast<size_t>(length) : 0;
                            }});
#endif
    conversions.push_back(std::move(from32));
    return conversions;
}

// --- running and the ratio table ------------------------------------------------------

struct Key {
    std::string conversion, input, size;
    bool operator<(const Key& o) const {
        return std::tie(conversion, input, size) < std::tie(o.conversion, o.input, o.size);
    }
};

// Collects bytes/s per benchmark while the console shows the usual lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // names are conversion/impl/input/size
            const std::string name = run.benchmark_name();
            std::vector<std::string> parts;
            size_t from = 0;
            for (size_t at; (at = name.find('/', from)) != std::string::npos; from = at + 1) {
                parts.push_back(name.substr(from, at - from));
            }
            parts.push_back(name.substr(from));
            if (parts.size() < 4) continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            results_[{parts[0], parts[2], parts[3]}][parts[1]] = rate->second.value;
            if (std::find(impls_.begin(), impls_.end(), parts[1]) == impls_.end()) impls_.push_back(parts[1]);
        }
    }

    void PrintRatios() const {
        std::printf("\nThroughput (MB/s of input) and peer time / vrx time (above 1: vrx is faster)\n");
        std::printf("%-13s %-8s %-5s %9s", "conversion", "input", "size", "vrx MB/s");
        for (const auto& impl : impls_) {
            if (impl != "vrx") std::printf(" %17s", impl.c_str());
        }
        std::printf("\n");
        for (const auto& [key, rates] : results_) {
            const auto ours = rates.find("vrx");
            if (ours == rates.end() || ours->second <= 0) continue;
            std::printf("%-13s %-8s %-5s %9.0f", key.conversion.c_str(), key.input.c_str(), key.size.c_str(),
                        ours->second / 1e6);
            for (const auto& impl : impls_) {
                if (impl == "vrx") continue;
                const auto peer = rates.find(impl);
                if (peer == rates.end() || peer->second <= 0) {
                    std::printf(" %17s", "-");
                } else {
                    char cell[32];
                    std::snprintf(cell, sizeof(cell), "%.0f (%.2fx)", peer->second / 1e6, ours->second / peer->second);
                    std::printf(" %17s", cell);
                }
            }
            std::printf("\n");
        }
    }

private:
    std::map<Key, std::map<std::string, double>> results_;
    std::vector<std::string> impls_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Conversion> conversions = MakeConversions();
    static std::vector<std::unique_ptr<Input>> inputs;
    for (size_t size : {size_t{64}, size_t{64 * 1024}}) {
        for (auto& input : MakeInputs(size)) {
            auto held = std::make_unique<Input>(std::move(input));
            const Input* in = held.get();
            inputs.push_back(std::move(held));
            const std::string sizeName = size == 64 ? "64B" : "64KiB";
            for (const auto& conversion : conversions) {
                const void* data = nullptr;
                size_t bytes = 0;
                switch (conversion.source) {
                    case Conversion::kFromUTF8:
                        data = in->utf8.data();
                        bytes = in->utf8.size();
                        break;
                    case Conversion::kFromUTF16:
                        data = in->utf16.data();
                        bytes = in->utf16.size() * 2;
                        break;
                    case Conversion::kFromUTF32:
                        data = in->utf32.data();
                        bytes = in->utf32.size() * 4;
                        break;
                }
                // the illegal input only means something for the UTF-8 decoders
                if (conversion.source != Conversion::kFromUTF8 && in->name == "illegal") continue;
                for (const auto& impl : conversion.impls) {
                    const std::string name = conversion.name + "/" + impl.name + "/" + in->name + "/" + sizeName;
                    benchmark::RegisterBenchmark(name.c_str(), [data, bytes, run = impl.run](benchmark::State& state) {
                        // room for the largest output of any form: 4 bytes per input byte, and the zero
                        std::vector<uint32_t> out(bytes + 4);
                        size_t units = 0;
                        for (auto _ : state) {
                            units = run(data, bytes, out.data(), out.size() * 4);
                            benchmark::DoNotOptimize(units);
                            benchmark::ClobberMemory();
                        }
                        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
                        state.counters["units"] = static_cast<double>(units);
                    });
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
