#include "engine/core/requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/errors.h"
#include "engine/core/execute.h"
#include "engine/core/heads.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/core/resolver.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "platform/accounts/accounts.h"
#include "platform/text/ascii.h"
#include "platform/text/html.h"

namespace vexil {

Block* VirtualPaths = nullptr;

namespace {

std::atomic<long> g_requests{0};
std::atomic<HitCounter> g_hitCounter{nullptr};

// The status page names the codes the head knows; any other is unknown.
const char* StatusBodyText(int status) {
    const char* text = StatusText(status);
    return std::strcmp(text, "200 OK") == 0 ? "Unknown Error" : text;
}

// The redirect target goes into an attribute: quoted, and nothing in it may
// close the quote or open markup.
std::string HtmlAttribute(const char* text) { return markup::escape(text, false); }

// Runs the page and its recursion passes; the request's result. The passes
// count with the nesting inside each against the one nesting bound, so a
// page whose every pass writes another tag ends with the nesting error.
int Interpret(Block* store, char** page, char** body) {
    block_revise(store, "VEXIL_PRIV_RECURSE", "false");
    int ok = ResolvePage(store, *page, body);
    if (!IsBlock(store, "i_priv_dorecurse")) return ok;
    block_delete(store, "i_priv_dorecurse");
    int passes = 1;
    while (ok && std::strcmp(block_find(store, "VEXIL_PRIV_RECURSE"), "true") == 0) {
        if (++passes > RequestNestingLimit()) {
            SetError(store, 830);
            MarkRequestFailed();
            return 0;
        }
        block_revise(store, "VEXIL_PRIV_RECURSE", "false");
        if (!BufSet(store, page, *body ? *body : "")) return 0;
        int outer = TagNesting();
        SetTagNesting(outer + passes - 1);
        ok = ResolveVexil(store, *page, body);
        SetTagNesting(outer);
    }
    return ok;
}

}  // namespace

void SetHitCounter(HitCounter counter) { g_hitCounter.store(counter); }

int RunHitCounter(Block* store) {
    HitCounter counter = g_hitCounter.load();
    return counter ? counter(store) : 1;
}

long RequestCount() { return g_requests.load(); }

int VirtualPathCheck(Block* store) {
    if (!VirtualPaths) return 1;
    const char* path = block_find(store, "i_path");
    Block* cursor = VirtualPaths;
    char* name = nullptr;
    char* value = nullptr;
    while (block_next(&cursor, &name, &value)) {
        if (!name || !*name || !ascii::startsWithNoCase(path, name)) continue;
        const char* rest = path + std::strlen(name);
        if (*rest == '\\' || *rest == '/') ++rest;
        std::string remainder = rest;
        block_add(store, "i_vpath", remainder.c_str());
        block_revise(store, "i_path", value ? value : "");
        DiagLog("Changed virtual path", true);
        break;
    }
    return 1;
}

int MissingPageCheck(Block* store) { return MissingPageCheck(store, nullptr); }

int MissingPageCheck(Block* store, OpenedPage* opened) {
    std::string path = block_find(store, "i_path");
    if (opened && opened->fd >= 0 && opened->path == path) return 1;
    int fd = OpenPageFile(path.c_str());
    if (fd >= 0) {
        if (opened) {
            if (opened->fd >= 0 && !opened->lent) ::close(opened->fd);
            opened->fd = fd;
            opened->lent = false;
            opened->size = -1;
            opened->path = std::move(path);
        } else {
            ::close(fd);
        }
        return 1;
    }
    auto settings = CurrentSettings();
    if (settings->noExistPage.empty()) return 1;
    std::string query = "i_PrevPage=" + path;
    block_revise(store, "i_query_string", query.c_str());
    block_revise(store, "i_path", settings->noExistPage.c_str());
    return 1;
}

int StatusPage(Block* store, char** body, int status) {
    if (status == 0 || status == 200 || status == 302) return 1;
    std::size_t room = AllocGran() + 1024;
    if (!*body || MemSize(*body) < room) {
        char* grown = MemRealloc(*body, room);
        if (!grown) {
            SetError(store, 110);
            return 0;
        }
        *body = grown;
    }
    std::string page = std::string("<HTML><BODY BGCOLOR=WHITE TEXT=BLACK><FONT SIZE=+3><CENTER>") +
                       StatusBodyText(status) +
                       " - error has occured.  </CENTER><br></FONT><p><CENTER>Error handling by "
                       "<a href=\"https://vexil.dravik.example/\">Vexil</a> from "
                       "<a href=\"https://dravik.example/\">Dravik</a></CENTER><br></BODY></HTML>";
    return BufSet(store, body, page.c_str());
}

int EngineInfoPage(Block* store, char** body) {
    if (!BufSet(store, body, "Vexil DLL")) return 0;
    const BuildProfile& profile = Profile();
    std::string info = std::string(profile.bootVendorLine) + " " + profile.bootVersionLine;
    const std::string marker = "BOOT Record";
    if (info.size() > marker.size() && info.compare(info.size() - marker.size(), marker.size(), marker) == 0)
        info.resize(info.size() - marker.size());
    while (!info.empty() && info.back() == ' ') info.pop_back();
    return BufSet(store, body, info.c_str());
}

namespace {

// A fact of the head, as its built-in name reads it, but asked of the host
// straight into `buffer` where the built-in name maps to the variable of the
// same name: two asks on every page, each a look-up and two copies less.
// NSAPI names its facts its own way and goes the general way.
const char* HeadFact(Block* store, const char* builtIn, const char* variable, char* buffer,
                     std::string* kept) {
    if (SameName(SettingsNow()->api.c_str(), "NSAPI")) {
        *kept = ServerFactText(store, builtIn);
        return kept->c_str();
    }
    const char* value = ServerVariableText(store, variable, 0, buffer);
    return value ? value : "";
}

}  // namespace

int AddServerResponseHead(Block* store, char** head, int status, int noCache) {
    char protocolBuffer[kServerVariableLimit + 1], softwareBuffer[kServerVariableLimit + 1];
    std::string protocolKept, softwareKept;
    const char* protocol =
        HeadFact(store, "i_server_protocol", "SERVER_PROTOCOL", protocolBuffer, &protocolKept);
    // The status line's first word is a protocol and nothing more.
    const bool plain = std::strlen(protocol) == 8 && std::strncmp(protocol, "HTTP/", 5) == 0 &&
                       ascii::isDigit(protocol[5]) && protocol[6] == '.' && ascii::isDigit(protocol[7]);
    if (!plain) protocol = "HTTP/1.0";
    const char* software =
        HeadFact(store, "i_server_software", "SERVER_SOFTWARE", softwareBuffer, &softwareKept);
    return AddResponseHead(store, head, software, protocol, status, noCache);
}

int BusyResponse(Block* store, char** head, char** body, unsigned long* length) {
    auto settings = CurrentSettings();
    *length = 0;
    std::string page =
        "<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD>\n<BODY><H1>503 Service "
        "Unavailable</H1>\n<HR>\n" +
        settings->tooBusyMsg + "\n<HR><A HREF=\"mailto:" + HtmlAttribute(settings->serverAdmin.c_str()) +
        "\"><ADDRESS>" + HtmlAttribute(settings->serverAdmin.c_str()) + "</ADDRESS></A></BODY></HTML>";
    int ok = BufSet(store, head, "") && AddServerResponseHead(store, head, 503, 1) &&
             AddStatusHeader(store, head, 503) && BufAppend(store, head, "Retry-After: 30\r\n") &&
             AddContentHeaders(store, head, "text/html", page.size()) && BufSet(store, body, page.c_str());
    if (ok) *length = page.size();
    return ok;
}

namespace {

// The answers that need no page: the engine's own information page, and the
// error page for input the engine could not take (too many fields, no
// memory, no time), since the page does not run on part of it. Otherwise the
// path checks and the query and form fields; false then, the page to run.
bool AnswerWithoutPage(Block* store, char** body, OpenedPage* opened, int* ok) {
    if (ascii::equalsNoCase(block_find(store, "i_query_string"), "vexil_info")) {
        *ok = EngineInfoPage(store, body);
        block_delete(store, "i_priv_protocol_status");
        return true;
    }
    VirtualPathCheck(store);
    MissingPageCheck(store, opened);
    ParseQueryText(store, block_find(store, "i_query_string"));
    if (IsBlock(store, "i_priv_post")) {
        char* post = block_find(store, "i_priv_post");
        if (post && *post && !InputRefused(store)) ParseFormInput(store, post);
    }
    if (!InputRefused(store)) return false;
    block_revise(store, "i_priv_protocol_status", "500");
    *ok = ResolveVexil(store, BuiltInErrorPage(), body);
    return true;
}

// Whether the page is one the engine resolves, and in `marked` whether it
// asks to be kept from caches.
bool Interpreted(Block* store, const EngineSettings& settings, char* page, int* marked) {
    *marked = settings.noCache ? 1 : 0;
    if (const auto markers = Profile().pageMarkers) return markers(store, page, marked) != 0;
    if (settings.tagPeek == 0) return true;
    std::size_t peek = static_cast<std::size_t>(settings.tagPeek < 0 ? 0 : settings.tagPeek);
    std::string copy(page, strnlen(page, peek));
    for (char& c : copy) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    return copy.find("<!VEXIL") != std::string::npos || copy.find("<#VEXIL") != std::string::npos;
}

// Reads the request's page and resolves it into the body: `ok` gets the
// page's outcome, `noCache` its wish to be kept from caches. 0 only when
// memory ran out for the body itself.
int RunPage(Block* store, const EngineSettings& settings, OpenedPage* opened, char** body, int* ok,
            int* noCache) {
    if (settings.logHits) RunHitCounter(store);
    g_requests.fetch_add(1);
    char* page = nullptr;
    struct PageRelease {
        char** page;
        ~PageRelease() { MemFree(*page); }
    } release{&page};
    if (!ReadPageFile(store, block_find(store, "i_path"), &page, opened)) {
        DiagLog("Problem Reading file.", true);
        if (!MakeRoom(store, body, AllocGran() + 10)) return 0;
        **body = '\0';
        block_revise(store, "i_priv_protocol_status", "404");
        return 1;
    }
    int marked = 0;
    if (!Interpreted(store, settings, page, &marked)) {
        DiagLog("Not resolving", true);
        *ok = BufSet(store, body, page);
        return 1;
    }
    *noCache = marked;
    *ok = Interpret(store, &page, body);
    if (RequestFailed()) block_revise(store, "i_priv_protocol_status", "500");
    if (!*ok && !IsBlock(store, "i_priv_error")) {
        block_revise(store, "i_priv_protocol_status", "500");
        DiagLog("Server Error Header Marked", true);
    } else if (IsBlock(store, "i_priv_error")) {
        if (!BufAppend(store, body, block_find(store, "i_priv_error"))) {
            MemFree(*body);
            *body = nullptr;
            return 0;
        }
    }
    return 1;
}

// The reply's head for the page's status, and its body where the status,
// a redirect or a download says what it is.
int WriteReply(Block* store, char** head, char** body, unsigned long* length, int noCache) {
    if (!MakeRoom(store, head, 1)) return 0;
    **head = '\0';
    if (IsBlock(store, "i_priv_cache")) noCache = 0;
    // After a push the head went out with the first part; the rest of the page
    // follows it. Without a host that took the push (CGI), the page answers whole.
    const ServerBlock* server = block_find_server(store, "i_priv_srv");
    if (IsBlock(store, "i_priv_pushed") && server && server->kind != kServerCGI) {
        *length = *body ? std::strlen(*body) : 0;
        return 1;
    }

    int status = IsBlock(store, "i_priv_protocol_status")
                     ? static_cast<int>(DecimalValue(block_find(store, "i_priv_protocol_status")))
                     : 200;
    if (!AddServerResponseHead(store, head, status, noCache) || !AddStatusHeader(store, head, status))
        return 0;
    if (!StatusPage(store, body, status)) return 0;

    const char* contentType = block_find(store, "VEXIL_CONTENT_TYPE");
    if (!contentType || !*contentType) contentType = "text/html";

    if (status == 302) {
        const char* target = block_find(store, "i_priv_redir");
        if (!AddLocationHeader(store, head, target)) return 0;
        std::string redirect =
            "<HTML><BODY BGCOLOR=WHITE TEXT=BLACK><FONT SIZE=+2><CENTER>If your browser does not support "
            "redirection, please <a href=\"" +
            HtmlAttribute(target) + "\">Click this Link</a></CENTER></FONT></BODY></HTML>";
        if (!BufSet(store, body, redirect.c_str())) return 0;
    }

    if (IsBlock(store, "i_priv_cl")) {
        DiagLog("Found a download", true);
        std::string_view bytes = block_data(store, "i_priv_download");
        const char* data = bytes.data();
        std::size_t size = bytes.size();
        long wanted = DecimalValue(block_find(store, "i_priv_cl"));
        std::size_t n = wanted < 0 ? 0 : static_cast<std::size_t>(wanted);
        if (n > size) n = size;
        if (!BufSetBytes(store, body, data, n)) return 0;
        *length = n;
    } else {
        *length = *body ? std::strlen(*body) : 0;
    }

    if (!AddContentHeaders(store, head, contentType, *length)) return 0;
    if (IsBlock(store, "i_priv_ka") && !AddKeepAliveHeader(store, head)) return 0;
    if (!AddPersistentCookies(store, head) || !AddExtraHeaders(store, head)) return 0;
    DiagLog(*head, true);
    return 1;
}

}  // namespace

int CommonRequestEntry(Block* store, char** head, char** body, unsigned long* length) {
    OpenedPage opened;
    return CommonRequestEntry(store, head, body, length, &opened);
}

int CommonRequestEntry(Block* store, char** head, char** body, unsigned long* length, OpenedPage* page) {
    DiagLog("Common Request Entry Point", true);
    // An account a page took on never outlives its request on this thread.
    struct RevertAccount {
        ~RevertAccount() { accounts::revertThread(); }
    } revertAtEnd;
    RequestBudget budget;
    *length = 0;
    block_revise(store, "i_priv_tcall", "*entry*");
    auto settings = CurrentSettings();
    // The page the missing-page check opened is the one read (unless the
    // path changed in between).
    int ok = 1;
    int noCache = 0;
    if (!AnswerWithoutPage(store, body, page, &ok) && !RunPage(store, *settings, page, body, &ok, &noCache))
        return 0;
    return WriteReply(store, head, body, length, noCache) ? ok : 0;
}

}  // namespace vexil
