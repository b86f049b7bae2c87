// iSVC, iHTX and iThreads.
#include <string>

#include "engine/core/extensions.h"
#include "engine/core/fault_guard.h"
#include "engine/core/gate.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/core/settings.h"
#include "engine/core/system.h"
#include "engine/core/tag_args.h"
#include "engine/core/tags.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/sys/sys_tags.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "platform/text/ascii.h"

namespace vexil::sys {
namespace {

using net::Attribute;

// The operator's spelling of the service when the settings subkey Services
// names it; a page controls no other service.
bool AllowedService(const std::string& name, std::string* allowed) {
    // Both the page's name and the operator's entries go through serviceUnit, so different
    // spellings of one service compare equal.
    std::string unit = svc::serviceUnit(name);
    if (unit.empty()) return false;
    winreg::Key key;
    // Without the subkey no service is allowed.
    if (key.open(winreg::HKEY_LOCAL_MACHINE, std::string(Profile().settingsKey) + "\\Services") !=
        winreg::ERROR_SUCCESS)
        return false;
    // The names of the values form the list; their data is not read.
    for (const std::string& listed : key.valueNames()) {
        std::string listedUnit = svc::serviceUnit(listed);
        if (!listedUnit.empty() && ascii::equalsNoCase(listedUnit, unit)) {
            *allowed = listedUnit;
            return true;
        }
    }
    return false;
}

// The index is the Windows service state number, 1 (stopped) to 7 (paused); 0 and anything from 8
// up give the empty text.
const char* StateWord(unsigned long state) {
    static const char* const words[] = {"",        "Stopped",    "Starting", "Stopping",
                                        "Running", "Continuing", "Pausing",  "Paused"};
    return state < 8 ? words[state] : "";
}

}  // namespace

VEXIL_SYS_HANDLER(ServiceTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string name, op;
    if (!Attribute(text, store, "name", &name) || !Attribute(text, store, "op", &op, "status")) return 0;
    if (name.empty()) return Fail(store, 710);
    std::string unit;
    if (!AllowedService(name, &unit)) return Fail(store, 1370);
    // Four lower-case letters decide, so "START" and "started" both become "star", and "pause"
    // becomes "paus".
    std::string word = ascii::toLower(op).substr(0, 4);
    unsigned long state = 0;
    int done;
    if (word == "star") {
        // This call does not fill in state, which stays 0, so a successful start prints nothing.
        done = StartServiceByName(unit.c_str());
    } else {
        // These are the Windows control codes for stop, pause, continue and interrogate. An
        // unknown OP falls to 4, which asks for the state and changes nothing.
        unsigned long control = word == "stop" ? 1 : word == "paus" ? 2 : word == "cont" ? 3 : 4;
        done = ControlServiceByName(unit.c_str(), control, &state);
    }
    if (!done) return Fail(store, 1370);
    // Uses the state that the control call reported.
    return net::SetHandleBytes(store, output, StateWord(state));
}

// Hands the whole tag call to a function in an operator's library, which receives the same
// arguments as a built-in handler and whose result becomes the tag's own.
VEXIL_SYS_HANDLER(ExtensionTag) {
    ClearOutput(output);
    std::string library, function;
    if (!Attribute(text, store, "DLL", &library) ||
        !Attribute(text, store, "FUNCTION", &function, "VexilHook"))
        return 0;
    // A page names a library of the operator's folder, never a path.
    void* module = LoadExtension(store, library);
    if (!module) return Fail(store, 1300);
    // The cast is unchecked: the exported function must have exactly the TagHandler signature.
    auto entry = reinterpret_cast<TagHandler>(GetDllProc(module, function.c_str()));
    if (!entry) {
        FreeDll(module);
        return Fail(store, 1320);
    }
    int result = 0;
    // The entry's result counts only if the call ran to its end; otherwise the tag fails with
    // 1330.
    bool finished =
        Shielded([&] { result = entry(text, store, output, page, pagePosition, outputPosition); });
    // Runs on both outcomes, and only after the call, since the function's code lives in the
    // module.
    FreeDll(module);
    if (!finished) return Fail(store, 1330);
    return result;
}

VEXIL_SYS_HANDLER(ThreadsTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string busy;
    if (!Attribute(text, store, "BUSY", &busy)) return 0;
    // A true BUSY counts the requests being served; otherwise, as when it is left out, the
    // attached threads are counted.
    long count = net::IsTrueText(busy) ? ActiveRequests() : AttachedThreads();
    return net::SetHandleBytes(store, output, std::to_string(count));
}

}  // namespace vexil::sys
