// Serial ports under a name in the request's store. A port entry holds a
// serial::Port; the store's closer closes a port the page left open.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/closers.h"
#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/tag_args.h"
#include "engine/tags-net/device/device_tags.h"
#include "engine/tags-net/io/net_util.h"
#include "platform/serial/serial_port.h"
#include "platform/text/ascii.h"

namespace vexil::device {
namespace {

using net::Attribute;

// Four characters without a closing zero, so it must be compared by length, as FindPort does with
// memcmp.
constexpr char kPortKind[4] = {'P', 'O', 'R', 'T'};
constexpr std::size_t kReadLimit = 65536;
std::atomic<long long> g_readBoundMs{30000};

// The cast relies on PortTag storing nothing but a serial::Port pointer under this kind.
void ClosePort(void* object) { delete static_cast<serial::Port*>(object); }

// Checks both that the entry is a Gen value and that its kind is PORT before casting; otherwise an
// alias naming some other object would be used as a port. Returns null in either case, which
// callers report as 750.
serial::Port* FindPort(Block* store, const std::string& alias) {
    char kind[4] = {};
    void* object = nullptr;
    if (block_kind(store, alias.c_str()) == ValueKind::Gen)
        object = block_find_gen(store, alias.c_str(), kind);
    return object && std::memcmp(kind, kPortKind, 4) == 0 ? static_cast<serial::Port*>(object) : nullptr;
}

// Both steps belong together: an entry left behind would hand a deleted port to the next FindPort.
void DropPort(Block* store, const std::string& alias, serial::Port* port) {
    delete port;
    block_delete(store, alias.c_str());
}

// Bytes up to and including the terminator, or what arrived until the bound.
bool ReadToTerminator(serial::Port* port, long terminator, std::string* bytes) {
    // The end is fixed once, so a device that sends a byte now and then cannot stretch the wait.
    // The steady clock keeps it independent of changes to the system time.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_readBoundMs.load());
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Running out of time counts as success, with the bytes gathered so far, possibly none.
        // Only a read error returns false.
        if (left.count() <= 0) return true;
        unsigned char byte = 0;
        long n = port->Read(&byte, 1, static_cast<int>(left.count()));
        if (n < 0) return false;
        if (n == 0) continue;
        bytes->push_back(static_cast<char>(byte));
        // byte lies between 0 and 255, so a terminator of -1 matches nothing and the read goes on
        // until the bound.
        if (byte == terminator) return true;
    }
}

}  // namespace

void SetPortReadBound(std::chrono::milliseconds bound) { g_readBoundMs.store(bound.count()); }

void RegisterPortCloser() { RegisterGenCloser(kPortKind, ClosePort); }

// The unique_ptr owns the port until the store has taken it, so each early return after opening
// closes the device again.
VEXIL_DEVICE_HANDLER(PortTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string mode, number, alias;
    if (!Attribute(text, store, "MODE", &mode) || !Attribute(text, store, "PORT", &number) ||
        !Attribute(text, store, "ALIAS", &alias))
        return 0;
    if (number.empty() || alias.empty()) return Fail(store, 710);
    long n = DecimalValue(number.c_str());
    if (n < 1 || n > 9) return Fail(store, 970);
    std::string name = "COM" + std::to_string(n);
    // PORT=3 looks for the setting COM3 and falls back to /dev/ttyS2, since the device names count
    // from 0.
    std::string path = Setting(store, "Ports", name.c_str(), ("/dev/ttyS" + std::to_string(n - 1)).c_str());
    auto port = std::make_unique<serial::Port>();
    if (port->Open(path) != serial::Port::OpenResult::Opened) return Fail(store, 900);
    if (!mode.empty()) {
        serial::LineMode line;
        if (!serial::ParseLineMode(mode, &line)) return Fail(store, 980);
        if (!port->Apply(line)) return Fail(store, 990);
    }
    if (!block_add_gen(store, alias.c_str(), kPortKind, port.get())) return Fail(store, 110);
    // Given up only after the store has accepted the pointer; from then on DropPort or the closer
    // deletes the port.
    port.release();
    return 1;
}

VEXIL_DEVICE_HANDLER(PortActionTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias, op, readVar, data;
    if (!Attribute(text, store, "ALIAS", &alias) || !Attribute(text, store, "OP", &op, "read") ||
        !Attribute(text, store, "READ", &readVar) || !Attribute(text, store, "DATA", &data))
        return 0;
    if (alias.empty()) return Fail(store, 710);
    serial::Port* port = FindPort(store, alias);
    if (!port) return Fail(store, 750);
    // Once the port is found, every failure closes it and removes its name, so a later action on
    // the alias gets 750 until the page opens it again. The code is set after the port is gone.
    auto fail = [&](int code) {
        DropPort(store, alias, port);
        return Fail(store, code);
    };
    // Only the first four letters count, in any case: "WRITE" and "writ" both write. Whatever is
    // neither send nor writ is a read.
    std::string verb = ascii::toLower(op.substr(0, 4));
    if (verb == "send" || verb == "writ") {
        if (data.empty()) return fail(710);
        // send transmits one byte with the value 0 or 1, so DATA=7 sends 1; write transmits the
        // characters of DATA themselves.
        char byte = DecimalValue(data.c_str()) != 0 ? 1 : 0;
        bool written = verb == "send" ? port->Write(&byte, 1) : port->Write(data.data(), data.size());
        return written ? 1 : fail(930);
    }
    std::string bytes;
    // The sign of DATA selects the kind of read. 20 takes up to 20 bytes with a wait of 0, and -13
    // reads up to byte 13. 0 reads up to a zero byte, and anything below -255 becomes -1, which no
    // byte matches.
    long count = data.empty() ? 1024 : DecimalValue(data.c_str());
    if (count > 0) {
        // DATA=100000 still allocates and asks for only 65536 bytes.
        std::vector<char> buffer(
            static_cast<std::size_t>(count) < kReadLimit ? static_cast<std::size_t>(count) : kReadLimit);
        long n = port->Read(buffer.data(), buffer.size(), 0);
        if (n < 0) return fail(920);
        bytes.assign(buffer.data(), static_cast<std::size_t>(n));
    } else if (!ReadToTerminator(port, count < -255 ? -1 : -count, &bytes)) {
        return fail(920);
    }
    if (!net::SetHandleBytes(store, output, bytes)) return fail(110);
    // READ names a variable that receives the number of bytes read, not the bytes, which go to the
    // output.
    if (!readVar.empty() && !block_revise(store, readVar.c_str(), std::to_string(bytes.size()).c_str()))
        return fail(110);
    return 1;
}

VEXIL_DEVICE_HANDLER(PortCloseTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string alias;
    if (!Attribute(text, store, "ALIAS", &alias)) return 0;
    if (alias.empty()) return Fail(store, 710);
    serial::Port* port = FindPort(store, alias);
    if (!port) return Fail(store, 750);
    DropPort(store, alias, port);
    return 1;
}

}  // namespace vexil::device
