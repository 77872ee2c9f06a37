// standin_host_testing.h - GoogleTest helpers for suites that drive the stand-in host.
//
// Only test programs include this header; it brings in GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "standin_host.h"

namespace standin {

/// Success when the plugin holds no reference and gave none back wrongly;
/// otherwise a failure listing every leak and over-release.
inline ::testing::AssertionResult LedgerIsClean(const Host& host) {
    const LedgerReport report = host.Ledger();
    if (report.Clean()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "reference ledger is not clean:\n" << report.Describe();
}

/// Success when the host found nothing wrong; otherwise a failure listing the findings.
inline ::testing::AssertionResult NoFindings(const Host& host) {
    if (host.Findings().empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "host findings:\n";
    for (const Finding& f : host.Findings()) failure << "  " << f.ToString() << "\n";
    return failure;
}

/// A fixture base that checks the ledger at the end of every test.
class HostLedgerTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (host_ != nullptr) {
            EXPECT_TRUE(LedgerIsClean(*host_));
        }
    }
    /// Set by the test to the host whose ledger TearDown checks.
    Host* host_ = nullptr;
};

}  // namespace standin
