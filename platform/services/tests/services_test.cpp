/*
 * Covers the state numbers and unit names as pure functions, then the swapping of backends, then
 * the real manager if one answers. The fake backend installs itself when built and removes itself
 * when destroyed, so its scope decides what backend() returns. The last test calls systemBackend()
 * directly and adapts to the machine it runs on.
 */
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include "platform/services/service_manager.h"
#include "platform/services/tests/fake_manager.h"

namespace svc {
namespace {

TEST(ServiceManager, StatesMapOntoTheServiceNumbers) {
    struct Case {
        const char* active;
        const char* freezer;
        int number;
    } const cases[] = {
        {"inactive", "running", 1},   {"failed", "", 1},
        {"activating", "running", 2}, {"deactivating", "", 3},
        {"active", "running", 4},     {"reloading", "", 4},
        {"active", "thawing", 5},     {"active", "freezing", 6},
        {"active", "frozen", 7},      {"", "", 0},
        {"something-new", "", 0},
    };
    // Both words go into the message, since several rows share a number and the number alone would
    // not tell which failed.
    for (const Case& c : cases)
        EXPECT_EQ(stateNumber({c.active, c.freezer}), c.number) << c.active << "/" << c.freezer;
}

TEST(ServiceManager, PlainServiceNamesOnly) {
    EXPECT_EQ(serviceUnit("cron"), "cron.service");
    EXPECT_EQ(serviceUnit("Cron.SERVICE"), "Cron.service");
    EXPECT_EQ(serviceUnit("getty@tty1"), "getty@tty1.service");
    // A dot left after the suffix is cut is refused, which rules out "x.target" and "../x" alike.
    for (const char* bad : {"", ".service", "-x", "a/b", "../x", "x.target", "two words", "x\n"})
        EXPECT_EQ(serviceUnit(bad), "") << bad;
}

TEST(ServiceManager, ATestBackendStandsInForTheManager) {
    {
        // The inner block ends the fake's life before the last check, which needs its destructor
        // to have run.
        test::FakeManager fake;
        fake.add("web.service", "active");
        EXPECT_EQ(&backend(), &fake);
        EXPECT_TRUE(backend().request("web.service", Request::Freeze));
        UnitState s;
        ASSERT_TRUE(backend().state("web.service", &s));
        // Freezing leaves the active word at "active", so 7 shows that the freezer word takes
        // precedence.
        EXPECT_EQ(stateNumber(s), 7);
        EXPECT_FALSE(backend().state("none.service", &s));
    }
    EXPECT_EQ(&backend(), &systemBackend());
}

// Where a manager answers on the system bus, its own journal unit is known
// and running; where none runs, every call fails rather than inventing a state.
TEST(ServiceManager, TheSystemManagerWhereOneAnswers) {
    sd_bus* bus = nullptr;
    // An open connection proves only that a bus is there; the ping shows that systemd itself
    // answers on it.
    bool answers = sd_bus_open_system(&bus) >= 0 &&
                   sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                      "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, "") >= 0;
    sd_bus_flush_close_unref(bus);
    UnitState s;
    if (!answers) {
        EXPECT_FALSE(systemBackend().state("systemd-journald.service", &s));
        EXPECT_FALSE(systemBackend().request("vexil-no-such-unit.service", Request::Start));
        GTEST_SKIP() << "no service manager answers here";
    }
    ASSERT_TRUE(systemBackend().state("systemd-journald.service", &s));
    EXPECT_EQ(stateNumber(s), 4);
    EXPECT_FALSE(systemBackend().state("vexil-no-such-unit.service", &s));
}

}  // namespace
}  // namespace svc
