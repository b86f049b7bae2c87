// A service manager of the test's own: units with their states, the requests
// it was sent, and a manager that plays its part (start makes a unit
// activating, stop inactive, freeze frozen, thaw running).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/services/service_manager.h"

namespace svc::test {

class FakeManager final : public Backend {
public:
    FakeManager() { setBackend(this); }
    ~FakeManager() override { setBackend(nullptr); }

    void add(const std::string& unit, const std::string& active, const std::string& freezer = "running") {
        std::lock_guard hold(lock_);
        units_[unit] = {active, freezer};
    }
    std::vector<std::string> heard() {
        std::lock_guard hold(lock_);
        return heard_;
    }

    bool request(const std::string& unit, Request what) override {
        std::lock_guard hold(lock_);
        static const char* const names[] = {"start", "stop", "freeze", "thaw"};
        heard_.push_back(std::string(names[static_cast<int>(what)]) + " " + unit);
        auto found = units_.find(unit);
        if (found == units_.end()) return false;
        UnitState& s = found->second;
        switch (what) {
            case Request::Start:
                s.active = "activating";
                break;
            case Request::Stop:
                s.active = "inactive";
                break;
            case Request::Freeze:
                s.freezer = "frozen";
                break;
            case Request::Thaw:
                s.freezer = "running";
                break;
        }
        return true;
    }
    bool state(const std::string& unit, UnitState* out) override {
        std::lock_guard hold(lock_);
        auto found = units_.find(unit);
        if (found == units_.end()) return false;
        *out = found->second;
        return true;
    }

private:
    std::mutex lock_;
    std::map<std::string, UnitState> units_;
    std::vector<std::string> heard_;
};

}  // namespace svc::test
