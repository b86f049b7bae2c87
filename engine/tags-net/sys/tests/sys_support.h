// The system tag tests' world: a registry of the test process's own with the
// engine's settings key, the error tables, and the tags in their slots.
#pragma once

#include <stdlib.h>

#include <string>

#include "engine/core/profile.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/io/tests/net_peers.h"
#include "engine/tags-net/sys/sys_tags.h"
#include "platform/registry/registry.h"
#include "platform/testsupport/temp_dir.h"

namespace vexil::sys::test {

using net::test::RunTag;
using net::test::TagRun;
using net::test::Var;

// Lives as long as the process, as the registry layer may keep its store open.
inline const std::string& RegistryFolder() {
    static const std::string& path = []() -> const std::string& {
        auto& d = talvern::test::ProcessTempDir<vexil::test::TempDir>();
        ::setenv("TALVERN_REGISTRY", d.path.c_str(), 1);
        return d.path;
    }();
    return path;
}

inline std::string SettingsKey() { return Profile().settingsKey; }

// Writes one string value of HKEY_LOCAL_MACHINE.
inline void SetMachineValue(const std::string& key, const std::string& name, const std::string& value) {
    winreg::Key k;
    ASSERT_EQ(k.create(winreg::HKEY_LOCAL_MACHINE, key), winreg::ERROR_SUCCESS);
    ASSERT_EQ(k.setString(name, value), winreg::ERROR_SUCCESS);
}

struct SysTest : ::testing::Test {
    vexil::test::ErrorTables tables;
    vexil::test::Store store;
    void SetUp() override {
        RegistryFolder();
        RegisterSysTags();
    }
    // A failing tag's code and its empty output.
    std::string Fails(TagHandler handler, const std::string& text) {
        block_revise(store, "i_error", "");
        TagRun run = RunTag(handler, store, text);
        EXPECT_EQ(run.result, 0) << text;
        EXPECT_EQ(run.output, "") << text;
        return Var(store, "i_error");
    }
    std::string Output(TagHandler handler, const std::string& text) {
        block_revise(store, "i_error", "");
        TagRun run = RunTag(handler, store, text);
        EXPECT_EQ(run.result, 1) << text << " failed with " << Var(store, "i_error");
        return run.output;
    }
};

}  // namespace vexil::sys::test
