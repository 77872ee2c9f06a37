// string_fuzz.cpp - libFuzzer target for rbText and rbData over host strings.
//
// The input plays a stand-in host (its version, the longest string it can
// build, the one string it cannot make, the allocation of the library that
// fails, each switch of the string data it delivers - repairs, misaligned
// text: off, for every code, or for some codes only -, a "LenB" that
// answers negative counts, and a service or member it lacks), makes a few host strings from its bytes, each in a code from the
// input (the known ones and any other), and a memory block, and then runs
// a sequence of operations in the order it gives: rbText objects made,
// copied, destroyed and chained; each of the seven views read through Data,
// DataOrNull or Length; CheckAscii, ShareHostBytes, FixEncoding, AdoptBytes;
// the one-off readers; rbData records over bytes, strings and the block,
// released, kept, leaked (the lock then given back here), moved and chained.
//
// Beyond no crash, no sanitizer report and no leak, these must hold:
//   - a view has an address and a length of 0 or more; its DataOrNull is
//     none exactly when it is empty, else its Data; every unit up to its
//     length is readable (all are read) and a zero unit follows;
//   - a view read again gives the same address and length;
//   - pure-ASCII text shares one address among its five byte views;
//   - rbData's IsASCII says what its bytes say, and a search of a chain
//     finds the first record holding what is searched for;
//   - when everything is destroyed and released, the host's ledger is
//     clean: every lock given back, every string-data record disposed; and
//     the host found no service called wrongly.
// The host may give its own reference on a string back while the library
// still reads it: then only the library's locks keep its bytes alive.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/host_services.h"
#include "fuzz_support.h"
#include "values/string_data.h"
#include "values/string_reader.h"

namespace {

using vrx::rbData;
using vrx::rbText;
using vrx_fuzz::Require;

constexpr uint32_t kCodes[] = {0x08000100, 0x0100, 0x0C000100, 0x10000100, 0x14000100, 0x18000100,
                               0x1C000100, 0x0600,  0x0500,     0x0201,     0x0000,     0xFFFF};
// the codes the views ask the host for
constexpr uint32_t kViewCodes[] = {0x0500, 0x0000, 0x0600, 0x08000100, 0x0201, 0x0100, 0x0C000100};
// what a host may lack: services, and a member by its declaration
constexpr const char* kStringServices[] = {"StringGetCString",  "PluginGetStringData",   "REALGetStringEncoding",
                                           "REALBuildStringWithEncoding", "REALBuildString", "REALLockString",
                                           "REALLockObject", "memoryBlockGetPtr", "memoryBlockGetSize",
                                           "LenB( s as string ) as integer"};

standin::EncodingSwitch PickSwitch(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return standin::EncodingSwitch::All();
        case 1: {
            standin::EncodingSwitch only = standin::EncodingSwitch::Only({});
            for (uint32_t code : kViewCodes) {
                if (in.ConsumeBool()) only.encodings.insert(code);
            }
            // no codes at all would be every code: take one at least
            if (only.encodings.empty()) only.encodings.insert(in.PickValueInArray(kViewCodes));
            return only;
        }
        default: return {};
    }
}

// Every unit of a view up to its length read, a zero after it; the copies go
// through memcpy, as a view need not be aligned to its unit.
template <class Unit>
void CheckView(const Unit* data, const Unit* orNull, int64_t length) {
    Require(data != nullptr && length >= 0);
    Require(length == 0 ? orNull == nullptr : orNull == data);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    uint8_t sum = 0;
    for (int64_t i = 0; i < length * static_cast<int64_t>(sizeof(Unit)); ++i) sum ^= bytes[i];
    (void)sum;
    Unit after;
    std::memcpy(&after, bytes + length * static_cast<int64_t>(sizeof(Unit)), sizeof(Unit));
    Require(after == 0);
}

// Reads one view, computing it through the accessor `how` names (Data,
// DataOrNull or Length), and again to see it cached.
template <class Unit>
void ReadView(rbText& text, const Unit* (rbText::*data)() noexcept, const Unit* (rbText::*orNull)() noexcept,
              int64_t (rbText::*length)() noexcept, int how) {
    const Unit* first = nullptr;
    if (how == 0) {
        first = (text.*data)();
    } else if (how == 1) {
        (void)(text.*orNull)();
    }
    const int64_t units = (text.*length)();
    CheckView((text.*data)(), (text.*orNull)(), units);
    if (first != nullptr) Require((text.*data)() == first);
    Require((text.*data)() == (text.*data)() && (text.*length)() == units);
}

void ReadView(rbText& text, int view, int how) {
    switch (view) {
        case rbText::kBytes0500:
            ReadView(text, &rbText::Bytes0500Data, &rbText::Bytes0500DataOrNull, &rbText::Bytes0500Length, how);
            break;
        case rbText::kBytes0000:
            ReadView(text, &rbText::Bytes0000Data, &rbText::Bytes0000DataOrNull, &rbText::Bytes0000Length, how);
            break;
        case rbText::kAscii:
            ReadView(text, &rbText::AsciiData, &rbText::AsciiDataOrNull, &rbText::AsciiLength, how);
            break;
        case rbText::kUTF8:
            ReadView(text, &rbText::UTF8Data, &rbText::UTF8DataOrNull, &rbText::UTF8Length, how);
            break;
        case rbText::kBytes0201:
            ReadView(text, &rbText::Bytes0201Data, &rbText::Bytes0201DataOrNull, &rbText::Bytes0201Length, how);
            break;
        case rbText::kUTF16:
            ReadView(text, &rbText::UTF16Data, &rbText::UTF16DataOrNull, &rbText::UTF16Length, how);
            break;
        default:
            ReadView(text, &rbText::UTF32Data, &rbText::UTF32DataOrNull, &rbText::UTF32Length, how);
    }
    if (text.State() == vrx::TextState::kAsciiShared && text.AsciiLength() > 0) {
        const char* shared = text.AsciiData();
        Require(text.Bytes0500Data() == shared && text.Bytes0000Data() == shared && text.UTF8Data() == shared &&
                text.Bytes0201Data() == shared);
    }
}

bool Lacks(const standin::HostOptions& options, const char* service) {
    return options.missingServices.count(service) != 0;
}

bool BytesAreASCII(const rbData& record) {
    const auto* bytes = static_cast<const uint8_t*>(record.Data());
    for (uint64_t i = 0; i < record.Size(); ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    standin::HostOptions options;
    options.version = in.ConsumeBool() ? 2024.01 : in.ConsumeFloatingPoint<double>();
    options.maxStringBytes = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegralInRange(0, 16) : -1;
    vrx_fuzz::PlayStringDataSwitches(options, [&] { return PickSwitch(in); });
    options.lenBNegative = in.ConsumeIntegralInRange(0, 5) == 0;
    options.failCreationAt = in.ConsumeIntegralInRange(0, 5) == 0 ? in.ConsumeIntegralInRange(1, 12) : 0;
    // a host without one of the services or members the strings are read
    // and rebuilt through (never the give-backs: what it cannot take back,
    // the ledger would show as kept)
    for (int n = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(1, 2) : 0; n > 0; --n) {
        const char* name = in.PickValueInArray(kStringServices);
        // KNOWN-FAULT GUARD, to be removed when the mend of rbText and rbData
        // is in: they give back locks they could not take on a host without
        // "REALLockString" or "REALLockObject". Until then the host has both.
        if (vrx_fuzz::kKnownFaultGuards && std::strncmp(name, "REALLock", 8) == 0) continue;
        if (std::strchr(name, '(') != nullptr) {
            options.missingMembers.insert(name);
        } else {
            options.missingServices.insert(name);
        }
    }
    vrx_fuzz::TraceHost(options);
    vrx_fuzz::BoundHost host(options);
    if (in.ConsumeBool()) vrx::SetDebugging(true);

    // the host's strings and block, held by the host and given back at the
    // end, or before: then only the locks of the library keep a string alive
    std::vector<standin::Value> strings;
    std::vector<bool> dropped;
    const int stringCount = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < stringCount; ++i) {
        const uint32_t code = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegral<uint32_t>()
                                                                    : in.PickValueInArray(kCodes);
        strings.push_back(host->NewString(in.ConsumeRandomLengthString(48), code));
        dropped.push_back(false);
    }
    const std::string blockBytes = in.ConsumeRandomLengthString(32);
    const standin::Value block = host->NewMemoryBlock(blockBytes);
    const auto AnyString = [&]() -> vrx::HostString {
        const size_t pick = in.ConsumeIntegralInRange<size_t>(0, strings.size());
        if (pick == strings.size() || dropped[pick]) return nullptr;
        return static_cast<vrx::HostString>(strings[pick].handle);
    };
    const auto Block = [&]() { return in.ConsumeBool() ? static_cast<vrx::HostObject>(block.handle) : nullptr; };
    // an rbData of one of the forms; offsets and sizes stay within the block
    const auto AnyData = [&]() -> rbData {
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: return rbData(AnyString());
            case 1: {
                const uint64_t offset = in.ConsumeIntegralInRange<uint64_t>(0, blockBytes.size() + 2);
                const uint64_t rest = offset < blockBytes.size() ? blockBytes.size() - offset : 0;
                const uint64_t size = offset <= blockBytes.size() ? in.ConsumeIntegralInRange<uint64_t>(0, rest) : 0;
                return rbData(Block(), offset, size);
            }
            case 2: return rbData(nullptr, in.ConsumeIntegral<uint8_t>());
            default: return rbData(blockBytes.data(), blockBytes.size());
        }
    };

    const int64_t failAt = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(1, 8) : 0;
    vrx::platform::FailAllocationAfterForTesting(failAt);
    {
        std::array<std::optional<rbText>, 3> texts;
        std::array<rbData, 3> records;
        rbText* textChain = nullptr;
        rbData* dataChain = nullptr;
        for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
            auto& text = texts[in.ConsumeIntegralInRange<size_t>(0, texts.size() - 1)];
            auto& record = records[in.ConsumeIntegralInRange<size_t>(0, records.size() - 1)];
            switch (in.ConsumeIntegralInRange(0, 14)) {
                case 0:
                    text.reset();
                    if (in.ConsumeBool()) {
                        text.emplace(AnyString());
                    } else {
                        text.emplace();
                    }
                    break;
                case 1:
                case 2:
                case 3:
                    if (text) ReadView(*text, in.ConsumeIntegralInRange(0, 6), in.ConsumeIntegralInRange(0, 2));
                    break;
                case 4:
                    if (!text) break;
                    switch (in.ConsumeIntegralInRange(0, 2)) {
                        case 0: text->CheckAscii(); break;
                        case 1: text->ShareHostBytes(); break;
                        default: text->FixEncoding();
                    }
                    break;
                case 5:
                    if (text) text->AdoptBytes(AnyData());
                    break;
                case 6: {
                    // a copy, read and dropped, or kept in another slot
                    if (!text) break;
                    auto& other = texts[in.ConsumeIntegralInRange<size_t>(0, texts.size() - 1)];
                    if (&other == &text) {
                        rbText copy(*text);
                        ReadView(copy, in.ConsumeIntegralInRange(0, 6), 0);
                    } else {
                        other.reset();
                        other.emplace(*text);
                    }
                    break;
                }
                case 7: {
                    rbText* made = vrx::NewText(AnyString());
                    vrx::PushText(textChain, made);
                    if (made != nullptr) ReadView(*made, in.ConsumeIntegralInRange(0, 6), 0);
                    break;
                }
                case 8: {
                    const vrx::HostString s = AnyString();
                    switch (in.ConsumeIntegralInRange(0, 4)) {
                        case 0: (void)vrx::IsHostStringASCII(s); break;
                        case 1: (void)vrx::FourCharCodeOf(s); break;
                        case 2: vrx::DebugHostString(s); break;
                        case 3: vrx::DebugHostString(in.ConsumeBool() ? "label" : "", s); break;
                        default: vrx::DebugPrintString(s);
                    }
                    break;
                }
                case 9:
                    record = AnyData();
                    Require(record.IsASCII() == BytesAreASCII(record));
                    Require(record.Data() != nullptr || record.Size() == 0);
                    break;
                case 10:
                    switch (in.ConsumeIntegralInRange(0, 3)) {
                        case 0: record.Release(); break;
                        case 1: record.ReleaseKeepLink(); break;
                        case 2: {
                            // the caller takes the locks over, and gives them back
                            // (where the host has the locks: none were taken else)
                            const vrx::HostString s = record.String();
                            const vrx::HostObject o = record.Object();
                            record.leak();
                            if (s != nullptr && !Lacks(options, "REALLockString")) vrx::REALUnlockString(s);
                            if (o != nullptr && !Lacks(options, "REALLockObject")) vrx::REALUnlockObject(o);
                            break;
                        }
                        default: {
                            auto& to = records[in.ConsumeIntegralInRange<size_t>(0, records.size() - 1)];
                            if (&to != &record) to = std::move(record);
                        }
                    }
                    break;
                case 11: {
                    rbData* made = in.ConsumeBool()
                                       ? vrx::NewDataFromString(AnyString())
                                       : vrx::NewDataFromMemoryBlock(Block(), 0, 0);
                    if (made != nullptr) (void)vrx::AddDataChain(dataChain, made);
                    break;
                }
                case 12: {
                    const vrx::HostString s = AnyString();
                    const vrx::HostObject o = Block();
                    const rbData* byString = vrx::FindDataByString(dataChain, s);
                    const rbData* byObject = vrx::FindDataByObject(dataChain, o);
                    for (const rbData* r = dataChain; r != nullptr; r = r->Next()) {
                        if (r->String() == s) {
                            Require(byString == r);
                            break;
                        }
                    }
                    for (const rbData* r = dataChain; r != nullptr; r = r->Next()) {
                        if (r->Object() == o) {
                            Require(byObject == r);
                            break;
                        }
                    }
                    break;
                }
                case 13: {
                    // the host gives its own reference back: the string lives on
                    // only while the library holds a lock on it
                    const size_t pick = in.ConsumeIntegralInRange<size_t>(0, strings.size() - 1);
                    if (!dropped[pick]) host->Release(strings[pick]);
                    dropped[pick] = true;
                    break;
                }
                default:
                    if (!text) break;
                    vrx::DamageTextMarkerForTesting(*text, in.ConsumeBool(), in.ConsumeIntegral<uint64_t>());
            }
        }
        vrx::platform::FailAllocationAfterForTesting(0);
        vrx::FreeTextChain(textChain);
        vrx::FreeDataChain(dataChain);
    }
    for (size_t i = 0; i < strings.size(); ++i) {
        if (!dropped[i]) host->Release(strings[i]);
    }
    host->Release(block);
    vrx_fuzz::TraceEnd(*host);
    Require(host->Ledger().Clean());
    // nor did the host find a service called wrongly (a string it no longer has, say)
    Require(host->Findings().empty());
    return 0;
}
