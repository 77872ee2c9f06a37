// strings_test.cpp - the host's string services as the plugin meets them: the
// record of each call, the longest string the host can make, and the text
// data of the empty text.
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

}  // namespace
