#include "engine/core/engine_settings.h"

#include <cstdint>
#include <new>

namespace vexil {

std::atomic<long> g_allocGranInForce{128};
std::atomic<bool> g_diagLogInForce{false};
std::atomic<bool> g_checkVarNamesInForce{true};

namespace {

std::atomic<std::shared_ptr<const EngineSettings>> g_settings{std::make_shared<const EngineSettings>()};
// Raised after every publication (CurrentSettings).
std::atomic<std::uint64_t> g_generation{0};

// Each thread keeps the snapshot it last saw and loads the shared one again
// only when a publication moved the generation: the shared pointer's load
// takes a lock that every request thread would otherwise contend for. The
// record is plain data, so that it stays readable after the thread's own
// destructors ran (static destructors at exit still ask for the settings);
// a companion object drops the copy when the thread ends.
using SettingsPtr = std::shared_ptr<const EngineSettings>;
constexpr std::uint64_t kNoCopy = ~std::uint64_t{0};
constexpr std::uint64_t kThreadEnded = kNoCopy - 1;

struct ThreadSettings {
    std::uint64_t generation;
    bool held;
    alignas(SettingsPtr) unsigned char slot[sizeof(SettingsPtr)];
    SettingsPtr& copy() { return *std::launder(reinterpret_cast<SettingsPtr*>(slot)); }
};
thread_local ThreadSettings t_settings{kNoCopy, false, {}};

struct ThreadSettingsRelease {
    ~ThreadSettingsRelease() {
        if (t_settings.held) t_settings.copy().~SettingsPtr();
        t_settings.held = false;
        t_settings.generation = kThreadEnded;
    }
};
thread_local ThreadSettingsRelease t_release;

}  // namespace

std::shared_ptr<const EngineSettings> CurrentSettings() {
    ThreadSettings& mine = t_settings;
    const std::uint64_t now = g_generation.load(std::memory_order_acquire);
    if (mine.generation == now) return mine.copy();
    if (mine.generation == kThreadEnded) return g_settings.load();
    if (!mine.held) {
        (void)&t_release;  // registers the release at the thread's end
        new (mine.slot) SettingsPtr(g_settings.load());
        mine.held = true;
    } else {
        mine.copy() = g_settings.load();
    }
    mine.generation = now;
    return mine.copy();
}

SettingsNow::SettingsNow() {
    ThreadSettings& mine = t_settings;
    if (mine.held && mine.generation == g_generation.load(std::memory_order_acquire)) {
        shown_ = mine.copy().get();
        return;
    }
    if (mine.generation == kThreadEnded) {
        held_ = g_settings.load();
        shown_ = held_.get();
        return;
    }
    (void)CurrentSettings();
    shown_ = mine.copy().get();
}

void PublishSettings(std::shared_ptr<const EngineSettings> settings) {
    if (!settings) return;
    g_allocGranInForce.store(settings->allocGran);
    g_diagLogInForce.store(settings->diaglog && !settings->diaglogpath.empty());
    g_checkVarNamesInForce.store(settings->checkVarNames);
    g_settings.store(std::move(settings));
    g_generation.fetch_add(1, std::memory_order_release);
}

}  // namespace vexil
