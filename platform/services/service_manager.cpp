/*
 * Carries out unit requests and state queries as blocking calls to systemd over the system bus,
 * and turns the answers into service state numbers. Each request or query opens its own connection
 * and drops it on return, so no bus state is shared between calls or threads. The one shared
 * variable is the replacement pointer, which backend() reads anew at each call. Callers pass names
 * through serviceUnit() first, as request() and state() send the unit name on unchecked.
 */
#include "platform/services/service_manager.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/text/ascii.h"

namespace svc {
namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";

// A connection for one scope. A failed open leaves null, which callers must test for and which the
// closing call accepts.
struct Bus {
    sd_bus* bus = nullptr;
    Bus() {
        if (sd_bus_open_system(&bus) < 0) bus = nullptr;
    }
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

struct Reply {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* message = nullptr;
    ~Reply() {
        sd_bus_error_free(&error);
        sd_bus_message_unref(message);
    }
};

// A failed read and an empty property both give "". Both the error and the string are freed on
// every path.
std::string Property(sd_bus* bus, const char* path, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    std::string text;
    if (sd_bus_get_property_string(bus, kDestination, path, kUnit, name, &error, &value) >= 0 && value)
        text = value;
    std::free(value);
    sd_bus_error_free(&error);
    return text;
}

class SystemdBackend final : public Backend {
public:
    bool request(const std::string& unit, Request what) override {
        Bus bus;
        if (!bus.bus) return false;
        Reply reply;
        int r;
        // Start and stop take a job mode as well: "replace" lets the new job displace a
        // conflicting queued one. Freeze and thaw take the unit alone. Success for a start means
        // the job was accepted, so the unit may still be activating.
        if (what == Request::Start || what == Request::Stop)
            r = sd_bus_call_method(bus.bus, kDestination, kManagerPath, kManager,
                                   what == Request::Start ? "StartUnit" : "StopUnit", &reply.error,
                                   &reply.message, "ss", unit.c_str(), "replace");
        else
            r = sd_bus_call_method(bus.bus, kDestination, kManagerPath, kManager,
                                   what == Request::Freeze ? "FreezeUnit" : "ThawUnit", &reply.error,
                                   &reply.message, "s", unit.c_str());
        return r >= 0;
    }

    bool state(const std::string& unit, UnitState* out) override {
        Bus bus;
        if (!bus.bus) return false;
        Reply reply;
        // Points into the reply message, so it is valid only while `reply` lives.
        const char* path = nullptr;
        if (sd_bus_call_method(bus.bus, kDestination, kManagerPath, kManager, "LoadUnit", &reply.error,
                               &reply.message, "s", unit.c_str()) < 0 ||
            sd_bus_message_read(reply.message, "o", &path) < 0 || !path)
            return false;
        // LoadUnit gives an object even for a unit with no file, so only LoadState tells that it
        // is unknown. On a false return `out` is untouched.
        std::string load = Property(bus.bus, path, "LoadState");
        if (load.empty() || load == "not-found") return false;
        out->active = Property(bus.bus, path, "ActiveState");
        out->freezer = Property(bus.bus, path, "FreezerState");
        return true;
    }
};

// Not owned: whoever sets a backend must clear it before that backend is destroyed.
std::atomic<Backend*> g_replacement{nullptr};

}  // namespace

Backend& systemBackend() {
    static SystemdBackend manager;
    return manager;
}

Backend& backend() {
    Backend* replacement = g_replacement.load();
    return replacement ? *replacement : systemBackend();
}

void setBackend(Backend* replacement) { g_replacement.store(replacement); }

int stateNumber(const UnitState& state) {
    // The freezer is looked at first because a frozen unit still reports "active": active with
    // frozen is 7, not 4. An empty freezer word falls through to the active state.
    if (state.freezer == "frozen") return 7;
    if (state.freezer == "freezing") return 6;
    if (state.freezer == "thawing") return 5;
    const std::string& a = state.active;
    if (a == "active" || a == "reloading" || a == "refreshing") return 4;
    if (a == "activating") return 2;
    if (a == "deactivating") return 3;
    if (a == "inactive" || a == "failed" || a == "maintenance") return 1;
    return 0;
}

std::string serviceUnit(const std::string& name) {
    std::string unit = name;
    const std::string suffix = ".service";
    // "Cron.SERVICE" is cut to "Cron" and comes back as "Cron.service". A bare ".service" is not
    // longer than the suffix, so it stays whole and its dot is refused below.
    if (unit.size() > suffix.size() &&
        ascii::equalsNoCase(std::string_view(unit).substr(unit.size() - suffix.size()), suffix))
        unit.resize(unit.size() - suffix.size());
    if (unit.empty() || unit.size() > 200 || unit[0] == '-') return "";
    for (char c : unit)
        if (!ascii::isAlnum(c) && c != '-' && c != '_' && c != '@' && c != ':') return "";
    return unit + suffix;
}

}  // namespace svc
