// strings_test.cpp - the host's string services as the plugin meets them: the
// record of each call, the longest string the host can make, the text data of
// the empty text, the host's own bytes, and locks in the ledger.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fake_plugin.h"
#include "standin_host_testing.h"

namespace {

using BuildFn = void* (*)(const char*, int32_t, uint32_t);
using BuildPlainFn = void* (*)(const char*, int32_t);
using ConvertFn = void* (*)(void*, uint32_t);
using RelabelFn = void (*)(void*, uint32_t);
using GetTextFn = void* (*)(void*, const char*, bool);
using VoidFn = void (*)(void*);

TEST(HostStrings, EveryCallIsRecordedAndLongBuildsGiveNone) {
    standin::HostOptions options;
    options.maxStringBytes = 4;
    standin::Host host(options);
    fake::gResolver = standin::Host::Resolver();
    auto build = fake::Service<BuildFn>("REALBuildStringWithEncoding");
    auto buildPlain = fake::Service<BuildPlainFn>("REALBuildString");
    auto convert = fake::Service<ConvertFn>("REALConvertString");
    auto relabel = fake::Service<RelabelFn>("REALSetStringEncoding");
    auto unlock = fake::Service<VoidFn>("REALUnlockString");

    void* fits = build("abcd", 4, standin::kEncodingUTF8);
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(build("abcde", 5, standin::kEncodingUTF16), nullptr);
    // too long to hold: not a byte is read, so an address that cannot be read is no fault
    EXPECT_EQ(buildPlain(reinterpret_cast<const char*>(uintptr_t{16}), 0x7FFFFFFF), nullptr);
    void* plain = buildPlain("ab", 2);
    ASSERT_NE(plain, nullptr);
    relabel(plain, standin::kEncodingASCII);
    EXPECT_EQ(convert(nullptr, standin::kEncodingUTF8), nullptr);
    void* converted = convert(fits, standin::kEncodingUTF16);
    ASSERT_NE(converted, nullptr);

    const auto& calls = host.StringCalls();
    ASSERT_EQ(calls.size(), 7u);
    struct Expected {
        const char* service;
        int64_t count;
        uint32_t encoding;
        void* string;
        void* result;
    };
    const Expected kExpected[] = {
        {"REALBuildStringWithEncoding", 4, standin::kEncodingUTF8, nullptr, fits},
        {"REALBuildStringWithEncoding", 5, standin::kEncodingUTF16, nullptr, nullptr},
        {"REALBuildString", 0x7FFFFFFF, standin::kEncodingUnspecified, nullptr, nullptr},
        {"REALBuildString", 2, standin::kEncodingUnspecified, nullptr, plain},
        {"REALSetStringEncoding", 0, standin::kEncodingASCII, plain, nullptr},
        {"REALConvertString", 0, standin::kEncodingUTF8, nullptr, nullptr},
        {"REALConvertString", 0, standin::kEncodingUTF16, fits, converted},
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].service, kExpected[i].service);
        EXPECT_EQ(calls[i].count, kExpected[i].count);
        EXPECT_EQ(calls[i].encoding, kExpected[i].encoding);
        EXPECT_EQ(calls[i].string, kExpected[i].string);
        EXPECT_EQ(calls[i].result, kExpected[i].result);
    }
    unlock(fits);
    unlock(plain);
    unlock(converted);
    EXPECT_TRUE(standin::NoFindings(host));
    EXPECT_TRUE(standin::LedgerIsClean(host));
    host.ClearLogs();
    EXPECT_TRUE(host.StringCalls().empty());
}

// The text data record: its text's address at 0, the length in bytes at 8.
std::string RecordText(const void* record, uint64_t* length) {
    const char* text = nullptr;
    std::memcpy(&text, record, sizeof text);
    std::memcpy(length, static_cast<const char*>(record) + 8, sizeof *length);
    return text != nullptr ? std::string(text) : std::string("<none>");
}

TEST(HostStrings, NoneHasTheTextDataOfTheEmptyText) {
    standin::Host host;
    fake::gResolver = standin::Host::Resolver();
    auto getText = fake::Service<GetTextFn>("PluginGetTextData");
    auto dispose = fake::Service<VoidFn>("PluginDisposeTextData");
    auto build = fake::Service<BuildFn>("REALBuildStringWithEncoding");

    void* empty = build("", 0, standin::kEncodingUTF8);
    ASSERT_NE(empty, nullptr);
    for (void* value : {empty, static_cast<void*>(nullptr)}) {
        SCOPED_TRACE(value == nullptr ? "none" : "built empty string");
        void* record = getText(value, "utf-8", true);
        ASSERT_NE(record, nullptr);
        uint64_t length = 99;
        EXPECT_EQ(RecordText(record, &length), "");
        EXPECT_EQ(length, 0u);
        dispose(record);
    }
    EXPECT_EQ(getText(nullptr, "latin-9", true), nullptr) << "only UTF-8 is given";
    fake::Service<VoidFn>("REALUnlockString")(empty);

    // a record for none is the plugin's like any other: kept, it is a leak
    getText(nullptr, "utf-8", true);
    EXPECT_EQ(host.Ledger().held.size(), 1u);
}

// The plugin reads a string's bytes in place: "StringGetCString" gives the
// host's own, zero-terminated, and the same address every time.
TEST(HostStrings, CStringIsTheHostsOwnBytes) {
    standin::Host host;
    fake::gResolver = standin::Host::Resolver();
    auto cString = fake::Service<const char* (*)(void*)>("StringGetCString");
    const struct { const char* name; std::string bytes; uint32_t encoding; } kCases[] = {
        {"ascii", "abc", standin::kEncodingASCII},
        {"utf8", "\xC3\xA9t\xC3\xA9", standin::kEncodingUTF8},
        {"utf16_as_stored", std::string("a\0b\0", 4), standin::kEncodingUTF16},
        {"empty", "", standin::kEncodingUTF8},
        {"long", std::string(1000, 'x'), standin::kEncodingWindows1252},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        standin::Value s = host.NewString(c.bytes, c.encoding);
        const char* bytes = cString(s.handle);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(static_cast<const void*>(bytes), host.StringBytesAddress(s.handle));
        EXPECT_EQ(cString(s.handle), bytes);
        EXPECT_EQ(std::string(bytes, c.bytes.size()), c.bytes);
        EXPECT_EQ(bytes[c.bytes.size()], '\0');
        host.Release(s);
    }
    EXPECT_EQ(cString(nullptr), nullptr);
    EXPECT_EQ(host.StringBytesAddress(nullptr), nullptr);
    EXPECT_TRUE(standin::NoFindings(host));
}

struct LockCase {
    const char* name;
    int locks;
    int unlocks;
    size_t held;
    size_t overReleased;
    const char* says;  // part of the report
};

// Each lock on a string the host holds is the plugin's to give back.
const LockCase kLockCases[] = {
    {"balanced", 2, 2, 0, 0, ""},
    {"lock_not_given_back", 2, 1, 1, 0, "still held: string \"abc\" (UTF-8) (1 reference: locked 2, given back 1)"},
    {"lock_given_back_twice", 1, 2, 0, 1, "given back once too often: string \"abc\" (UTF-8) through REALUnlockString"},
    {"unlock_without_lock", 0, 1, 0, 1, "given back without holding: string \"abc\""},
};

TEST(HostStrings, LedgerCatchesUnbalancedLocks) {
    for (const LockCase& c : kLockCases) {
        SCOPED_TRACE(c.name);
        standin::Host host;
        fake::gResolver = standin::Host::Resolver();
        auto lock = fake::Service<VoidFn>("REALLockString");
        auto unlock = fake::Service<VoidFn>("REALUnlockString");
        standin::Value s = host.NewString("abc", standin::kEncodingUTF8);
        for (int i = 0; i < c.locks; ++i) lock(s.handle);
        for (int i = 0; i < c.unlocks; ++i) unlock(s.handle);
        const standin::LedgerReport report = host.Ledger();
        EXPECT_EQ(report.held.size(), c.held) << report.Describe();
        EXPECT_EQ(report.overReleases.size(), c.overReleased) << report.Describe();
        EXPECT_NE(report.Describe().find(c.says), std::string::npos) << report.Describe();
        // every lock and unlock is in the ledger's events, in order
        const auto& events = host.LedgerEvents();
        ASSERT_EQ(events.size(), static_cast<size_t>(c.locks + c.unlocks));
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].service, i < static_cast<size_t>(c.locks) ? "REALLockString" : "REALUnlockString");
            EXPECT_EQ(events[i].handle, s.handle);
        }
        // the host's own reference is no concern of the plugin's ledger
        host.Release(s);
        EXPECT_EQ(host.Ledger().held.size(), c.held);
    }
}

}  // namespace
