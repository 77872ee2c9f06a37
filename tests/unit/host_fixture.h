// host_fixture.h - unit tests against the stand-in host, with the library linked in.
//
// Each test starts from a freshly loaded library bound to a new stand-in host
// of the version it names, and ends by checking the host's reference ledger
// and findings.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "standin_host.h"

namespace vrx::test {

class HostTest : public ::testing::Test {
protected:
    /// A new host of `version` lacking `missing` services, bound to the
    /// library as REALPluginMain would bind it, but without registering.
    void StartHost(double version, std::initializer_list<const char*> missing = {});
    /// The same with full options.
    void StartHost(const standin::HostOptions& options);

    void SetUp() override;
    void TearDown() override;
    /// Expects the current host's ledger clean and no findings (done for each
    /// host a test replaces, and at its end).
    void CheckHost();

    /// The bytes and encoding of a host string handle the test received;
    /// gives the reference back (the handle must not be used afterwards).
    ::testing::AssertionResult TakeString(void* handle, const std::string& bytes, uint32_t encoding);

    std::unique_ptr<standin::Host> host_;
};

}  // namespace vrx::test
