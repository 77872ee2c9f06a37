// loader_test.cpp - loading a plugin library file: clear errors for files that are none.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "standin_host.h"

namespace {

TEST(LoadedPluginTest, FilesThatAreNoPluginGiveClearErrors) {
    // The stream that writes this file is a temporary and closes at the end of its statement, so
    // Load meets the finished text. Both cases must give null and an error containing their
    // fragment; the missing file needs just "cannot".
    const std::string text = ::testing::TempDir() + "standin-not-a-library.txt";
    { std::ofstream(text) << "not a library"; }
    struct Case { const char* name; std::string path; const char* says; };
    const Case kCases[] = {
        {"missing_file", ::testing::TempDir() + "standin-no-such-file", "cannot"},
        {"not_a_library", text, "cannot load"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(standin::LoadedPlugin::Load(c.path, &error), nullptr);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    std::remove(text.c_str());
}

}  // namespace
