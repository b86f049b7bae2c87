// A stand-in TouchLink kit: records every call, reports a chosen log-in
// result and reply status, and counts callers between log-in and log-off.
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "engine/tags-net/pay/touchlink_kit.h"

namespace {
std::mutex g_lock;
std::string g_calls;
// g_inside is the number of callers now between log-in and log-off; g_mostInside is its peak since
// the last FakeTouchLinkSet.
int g_inside = 0, g_mostInside = 0, g_loginResult = 0, g_replyStatus = 1, g_loginPauseMs = 0;

// Takes g_lock itself, and std::mutex is not recursive, so callers must not hold the lock when
// they call this.
void Record(const std::string& line) {
    std::lock_guard hold(g_lock);
    g_calls += line + "\n";
}
}  // namespace

extern "C" {

// The caller is counted as inside even when the chosen result is a failed log-in. The count
// balances because TouchLinkTransaction logs off after a failed log-in as well.
__attribute__((visibility("default"))) int TouchLinkLogin(int32_t merchant, const char* text, int hostKind,
                                                          const char* hostAddress, const char* key) {
    int pause = 0;
    {
        // The lock ends with this block: Record needs it next, and sleeping with it held would
        // keep a second caller from being counted during the pause.
        std::lock_guard hold(g_lock);
        if (++g_inside > g_mostInside) g_mostInside = g_inside;
        pause = g_loginPauseMs;
    }
    Record("login " + std::to_string(merchant) + " " + (text ? text : "(null)") + " " +
           std::to_string(hostKind) + " " + hostAddress + " " + key);
    // Holds the kit long enough for an overlapping caller to show.
    if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    std::lock_guard hold(g_lock);
    return g_loginResult;
}

__attribute__((visibility("default"))) int TouchLinkTransact(const TouchLinkRequest* request,
                                                             TouchLinkReply* reply) {
    // The four fields run together between the brackets, so text in any of them shows in the log.
    Record("transact " + std::to_string(request->merchant) + " " + std::to_string(request->code) + " " +
           request->amount + " " + request->track + " [" + request->field1 + request->field2 +
           request->field3 + request->field4 + "]");
    std::lock_guard hold(g_lock);
    reply->status = g_replyStatus;
    return 0;
}

// Lowers the count without a check, so each call has to pair with an earlier log-in.
__attribute__((visibility("default"))) int TouchLinkLogoff(void) {
    Record("logoff");
    std::lock_guard hold(g_lock);
    --g_inside;
    return 0;
}

// The test's controls.
__attribute__((visibility("default"))) void FakeTouchLinkSet(int loginResult, int replyStatus,
                                                             int loginPauseMs) {
    // g_inside is not reset, so a caller still inside stays counted; set the controls while nobody
    // is using the kit.
    std::lock_guard hold(g_lock);
    g_loginResult = loginResult;
    g_replyStatus = replyStatus;
    g_loginPauseMs = loginPauseMs;
    g_calls.clear();
    g_mostInside = 0;
}

// Points into the live log; copy it before another recorded call or FakeTouchLinkSet alters the
// string.
__attribute__((visibility("default"))) const char* FakeTouchLinkCalls(void) {
    std::lock_guard hold(g_lock);
    return g_calls.c_str();
}

// 1 means callers took turns; 2 or more means log-ins overlapped.
__attribute__((visibility("default"))) int FakeTouchLinkMostInside(void) {
    std::lock_guard hold(g_lock);
    return g_mostInside;
}
}
