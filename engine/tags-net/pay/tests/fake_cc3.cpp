// A stand-in CyberCash 3 module: records the arguments of ProcessCC3 and
// gives the result and status the test chose.
#include <mutex>
#include <string>

#include "engine/tags-net/pay/cc3_module.h"

namespace {
// Guards the call log and the chosen result and status, which the module and the test's controls
// share.
std::mutex g_lock;
std::string g_calls;
int g_result = 1, g_status = 0;
}  // namespace

extern "C" {

// Appends one line per call: "store" or "nostore", the sixteen texts in parameter order, then
// capture, all joined by "|". Each text must be non-null, because a std::string is built from it.
__attribute__((visibility("default"))) int ProcessCC3(Block* store, const char* host, const char* port,
                                                      const char* secret, const char* currency,
                                                      const char* amount, const char* id, const char* number,
                                                      const char* month, const char* year, const char* name,
                                                      const char* address, const char* city,
                                                      const char* state, const char* zip, const char* country,
                                                      const char* key, int capture, int* status) {
    std::lock_guard hold(g_lock);
    std::string line = store ? "store" : "nostore";
    for (const char* text : {host, port, secret, currency, amount, id, number, month, year, name, address,
                             city, state, zip, country, key})
        line += std::string("|") + text;
    g_calls += line + "|" + std::to_string(capture) + "\n";
    *status = g_status;
    return g_result;
}

// Also empties the log, so what is read afterwards covers only calls made under the new result and
// status.
__attribute__((visibility("default"))) void FakeCc3Set(int result, int status) {
    std::lock_guard hold(g_lock);
    g_result = result;
    g_status = status;
    g_calls.clear();
}

// The pointer refers to the live log, and the lock is gone once this returns. Copy the text before
// another ProcessCC3 or FakeCc3Set call changes it.
__attribute__((visibility("default"))) const char* FakeCc3Calls(void) {
    std::lock_guard hold(g_lock);
    return g_calls.c_str();
}
}
