// The library's CGI export: one request from the process environment and
// standard input, the response to standard output.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "engine/core/block.h"
#include "engine/core/fault_guard.h"
#include "engine/core/gate.h"
#include "engine/core/heads.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/requests.h"
#include "engine/core/services.h"
#include "engine/core/srvvars.h"
#include "engine/entry/entry_common.h"
#include "engine/entry/startup.h"

using namespace vexil;

namespace {

// An environment value (names without case), or none.
bool Environment(Block* store, const char* name, std::string* value) {
    char* text = nullptr;
    // The text is released below whether or not the name was found; *value is left untouched when
    // it was not.
    int found = GetSRVVar(store, &text, name, 0);
    if (found) *value = text ? text : "";
    MemFree(text);
    return found != 0;
}

// A variable that is not set and one set to nothing both come back empty; a caller that must tell
// them apart uses Environment.
std::string EnvironmentOr(Block* store, const char* name) {
    std::string value;
    Environment(store, name, &value);
    return value;
}

// One write may take only part of the bytes, so the loop goes on from where it stopped: of 10
// bytes with 4 taken, the next call offers the last 6. An interrupted call is repeated; another
// error, or a write of nothing, gives false.
bool WriteAll(const char* bytes, std::size_t n) {
    while (n) {
        ssize_t done = ::write(STDOUT_FILENO, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// Up to n bytes, fewer at the end of the input.
std::size_t ReadInput(char* buffer, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t done = ::read(STDIN_FILENO, buffer + got, n - got);
        if (done < 0 && errno == EINTR) continue;
        // End of input and a read error both end the loop, and the bytes read so far are kept.
        if (done <= 0) break;
        got += static_cast<std::size_t>(done);
    }
    return got;
}

// 0 when the body could not be held; no length reads nothing.
int AddBody(Block* store) {
    std::string lengthText;
    long long n = Environment(store, "content_length", &lengthText) ? BodyLength(lengthText.c_str()) : 0;
    if (n < 1) return block_add(store, "i_priv_post", ""), 1;
    char* buffer = BodyBuffer(n);
    if (!buffer) return 0;
    std::size_t got = ReadInput(buffer, static_cast<std::size_t>(n));
    // BodyBuffer made room for n + 1 bytes and got is at most n, so the NUL always fits. When the
    // client sends 60 of 100 promised bytes, it ends the body at 60.
    buffer[got] = '\0';
    int ok = block_add(store, "i_priv_post", buffer);
    MemFree(buffer);
    return ok;
}

}  // namespace

namespace vexil {

// Fails without a head, even when sendHead is 0. A null body or a length of 0 writes nothing more
// and still counts as success.
int WriteOutputCGI(char** head, const char* body, int sendHead, unsigned long length) {
    DiagLog("Entering DRSAPI Output", true);
    if (!head || !*head) return 0;
    std::string text = std::string(*head) + "\r\n";
    if (sendHead && !WriteAll(text.data(), text.size())) return 0;
    DiagLog("DRSAPI Wrote Headbuffer", true);
    if (body && length > 0 && !WriteAll(body, length)) return 0;
    DiagLog("DRSAPI wrote bodybuffer", true);
    return 1;
}

}  // namespace vexil

// Takes its request from the environment and standard input: path, query and cookies are filed
// first, then the body, and the session begins only once the body is stored. The EntryRequest
// lives outside the shielded block so that Abandon can still release what a fault left behind. The
// result is 1 only when the whole response was written and the cleanup after it finished.
extern "C" VEXIL_EXPORT int send_cgi(void) {
    if (!EngineStarted()) return 0;
    if (EarlyRequest()) BootLog("CGI Hit Entrypoint.", true);
    EntryRequest r;
    int result = 0;
    bool finished = Shielded([&] {
        Block* store = r.Begin(ServerRecord(kServerCGI));
        std::string path = EnvironmentOr(store, "path_translated");
        block_add(store, "i_path", path.c_str());
        if (EarlyRequest()) BootLog(("CGI Request Path = " + path).c_str(), true);
        block_add(store, "i_query_string", EnvironmentOr(store, "query_string").c_str());
        std::string cookie;
        if (Environment(store, "http_cookie", &cookie)) ParseCookies(store, cookie.c_str());
        // The gate is left and the store freed by Refuse; result stays 0 and nothing is written to
        // standard output.
        if (!AddBody(store)) return r.Refuse();
        DiagLog("DRSAPI Server variables set", true);
        if (EarlyRequest()) BootLog("CGI POST Retrieved.", true);
        SessionBegin(store);
        unsigned long length = 0;
        CommonRequestEntry(store, &r.head, &r.body, &length);
        if (EarlyRequest()) BootLog("CGI Sending buffers.", true);
        int sent = WriteOutputCGI(&r.head, r.body, 1, length);
        DiagLog("DRSAPI Buffers sent", true);
        // Needs the store, so it comes before Finish, and it is told whether the response went
        // out.
        SessionEnd(store, sent);
        r.Finish("DRSAPI Block freed", "DRSAPI headempty", "DRSAPI body empty");
        if (EarlyRequest()) BootLog("CGI Request Complete.", true);
        DiagLog("DRSAPI Request exit point", true);
        result = sent;
    });
    if (!finished) {
        if (EarlyRequest()) BootLog("CGI Exception occurred during processing.", true);
        DiagLog("Exception in DRSAPI\r\n\r\n\r\n\r\n", true);
        // Ends the session as not sent if the store is still there, then frees the remains and
        // leaves the gate.
        r.Abandon();
        result = 0;
    }
    return result;
}
