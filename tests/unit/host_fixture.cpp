// host_fixture.cpp - binding the linked-in library to a stand-in host.
#include "unit/host_fixture.h"

#include <cstdio>

#include "core/host_services.h"
#include "core/plugin.h"
#include "unit/test_support.h"

namespace vrx::test {

namespace {

std::string Hex(const std::string& bytes) {
    // Each byte becomes three characters, two hex digits and a space, so with the terminating zero
    // `digits` is filled exactly: 0xE9 gives "E9 ".
    std::string out;
    char digits[4];
    // Reading the bytes as unsigned char keeps 0xE9 from being sign-extended and printed as
    // FFFFFFE9.
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", c);
        out += digits;
    }
    return out.empty() ? "(empty)" : out;
}

}  // namespace

void HostTest::SetUp() { ResetLibraryState(); }

void HostTest::StartHost(double version, std::initializer_list<const char*> missing) {
    standin::HostOptions options;
    options.version = version;
    for (const char* name : missing) options.missingServices.insert(name);
    StartHost(options);
}

void HostTest::StartHost(const standin::HostOptions& options) {
    // a test may go through several hosts: each is checked as it goes
    CheckHost();
    host_.reset();
    ResetLibraryState();
    host_ = std::make_unique<standin::Host>(options);
    // The resolver is bound before the version is refreshed, so that the refresh can reach the new
    // host.
    SetHostResolver(reinterpret_cast<HostResolverFn>(standin::Host::Resolver()));
    RefreshHostVersion();
}

void HostTest::CheckHost() {
    // There is no host before the first StartHost, nor in a test that never starts one.
    if (host_ == nullptr) return;
    const auto ledger = host_->Ledger();
    EXPECT_TRUE(ledger.Clean()) << ledger.Describe();
    for (const auto& finding : host_->Findings()) ADD_FAILURE() << finding.ToString();
}

void HostTest::TearDown() {
    // The ledger and the findings belong to the host, so they are read before it is destroyed.
    CheckHost();
    ResetLibraryState();
    host_.reset();
}

::testing::AssertionResult HostTest::TakeString(void* handle, const std::string& bytes, uint32_t encoding) {
    if (handle == nullptr) return ::testing::AssertionFailure() << "no string was built";
    std::string actual;
    uint32_t actualEncoding = 0;
    if (!host_->StringContents(handle, &actual, &actualEncoding)) {
        return ::testing::AssertionFailure() << "not a host string: " << handle;
    }
    // The contents are already copied out, so the reference can go back before the comparison. A
    // mismatch therefore does not also show up as a leaked reference in the ledger.
    REALUnlockString(static_cast<HostString>(handle));
    if (actual != bytes || actualEncoding != encoding) {
        char codes[64];
        std::snprintf(codes, sizeof codes, "0x%X expected, 0x%X built", encoding, actualEncoding);
        return ::testing::AssertionFailure() << "bytes " << Hex(bytes) << "expected, " << Hex(actual)
                                             << "built; encoding " << codes;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vrx::test
