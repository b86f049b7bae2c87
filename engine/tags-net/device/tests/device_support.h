// The device tests' fixture: a temp registry, the error tables and the tag
// table with the device tags in it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/device/device_tags.h"
#include "engine/tags-net/io/tests/net_peers.h"
#include "platform/registry/registry.h"

namespace vexil::device::test {

using net::test::RunTag;
using net::test::TagRun;
using net::test::Var;
using net::test::WaitFor;
using vexil::test::ErrorTables;
using vexil::test::Store;
using vexil::test::TempDir;

struct DeviceTest : ::testing::Test {
    TempDir dir;
    ErrorTables tables;
    std::shared_ptr<const EngineSettings> saved = CurrentSettings();

    void SetUp() override {
        ::setenv("TALVERN_REGISTRY", dir.path.c_str(), 1);
        PublishSettings(std::make_shared<const EngineSettings>());
        SetPassThroughHandler(PassThroughHandler);
        InitTagTable();
        RegisterDeviceTags();
        RegisterBuildTags();
    }
    void TearDown() override {
        PublishSettings(saved);
        ::unsetenv("TALVERN_REGISTRY");
    }
    // A value of the engine's settings key, or of one of its subkeys.
    static void Set(const std::string& subkey, const char* name, const std::string& value) {
        winreg::Key key;
        std::string path = "SOFTWARE\\Dravik\\Vexil\\CurrentVersion";
        if (!subkey.empty()) path += "\\" + subkey;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, path), winreg::ERROR_SUCCESS);
        ASSERT_EQ(key.setString(name, value), winreg::ERROR_SUCCESS);
    }
    static std::string Error(Block* store) { return Var(store, "i_error"); }
};

}  // namespace vexil::device::test
