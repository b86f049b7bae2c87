// The library loaded by small hosts of its other interfaces: an NSAPI server
// with its function table, and an administration host with its record.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/entry/tests/in_child.h"
#include "engine/entry/tests/library_copy.h"
#include "platform/hosts/admin_hook.h"
#include "platform/hosts/nsapi.h"
#include "platform/registry/registry.h"
#include "platform/testsupport/files.h"

// Loads the library in a child process and calls its exported entries the way a web server would,
// with small hosts standing in for the server. Each host holds one request as maps and strings,
// hands it out through callbacks, and records the reads, writes and statuses that come back, so a
// test compares those records with the expected reply. Settings go into the registry before the
// load, and the NSAPI function table is passed in before requests are sent. The NSAPI callbacks
// find their host through one global pointer, while the administration callbacks recover theirs
// from the record they are given.
struct NsapiParameterBlock {
    std::map<std::string, std::string> values;
};

namespace {

using talvern::test::ReadFile;

// The NSAPI host: one request at a time.
struct Nsapi {
    NsapiParameterBlock pb, client, vars, requestLine, headers;
    NsapiInputBuffer input{};
    // The session and request hold pointers to members of this same object, so a copied Nsapi
    // would still point into the original. The 7 is the socket that SlotWrite expects back.
    NsapiSession sn{&client, 7, &input};
    NsapiRequest rq{&vars, &requestLine, nullptr, &headers};
    std::string buffered;
    std::string rest;  // handed out by the read-byte slot
    std::size_t restFed = 0;
    std::string written;
    std::vector<int> writes;
    std::vector<int> statuses;
    bool failWrites = false;
    // SlotWrite checks that this timeout is passed along with each write.
    Nsapi() { input.timeout = 30; }
    // Splits a request body the way a server delivers it: the first inBuffer bytes are already in
    // the input buffer, and the rest comes one byte at a time from SlotReadByte. A 5002-byte body
    // with inBuffer 1000 leaves 4002 bytes in rest. An inBuffer beyond the body's length makes
    // substr throw.
    void body(const std::string& all, std::size_t inBuffer) {
        buffered = all.substr(0, inBuffer);
        rest = all.substr(inBuffer);
        // This points into the storage of buffered, which must not be changed while a request uses
        // it.
        input.bytes = reinterpret_cast<unsigned char*>(buffered.data());
        input.count = static_cast<intptr_t>(buffered.size());
        // The length announced covers both parts, not just what is in the buffer.
        headers.values["content-length"] = std::to_string(all.size());
    }
};
// Some slots get no argument that leads to the host, so Send and Filter set this before they enter
// the library. That allows one active host at a time.
Nsapi* g_nsapi = nullptr;

int SlotReadByte(NsapiInputBuffer*, int) {
    Nsapi& h = *g_nsapi;
    // The cast keeps a 0xFF byte as 255, apart from the -1 that marks the end. Reading at the end
    // does not move restFed.
    return h.restFed < h.rest.size() ? static_cast<unsigned char>(h.rest[h.restFed++]) : -1;
}
int SlotWrite(NsapiSocket socket, const char* bytes, int count, intptr_t timeout) {
    Nsapi& h = *g_nsapi;
    EXPECT_EQ(socket, 7);
    EXPECT_EQ(timeout, 30);
    // Counted before the failure check, so a refused write still shows in writes but adds nothing
    // to written.
    h.writes.push_back(count);
    if (h.failWrites) return -1;
    h.written.append(bytes, static_cast<std::size_t>(count));
    return count;
}
// The result points into the map's own string, so it is good only until that value is replaced or
// removed. A missing name gives null, and names are matched with their case.
char* SlotFind(const char* name, NsapiParameterBlock* block) {
    auto it = block->values.find(name);
    return it == block->values.end() ? nullptr : it->second.data();
}
// An existing value under the same name is replaced, so a block never holds duplicates. The value
// must not be null, since a string is built from it.
void SlotInsert(const char* name, const char* value, NsapiParameterBlock* block) {
    block->values[name] = value;
}
void SlotRemove(const char* name, NsapiParameterBlock* block, int) { block->values.erase(name); }
void SlotStatus(NsapiSession*, NsapiRequest*, int status, const char*) {
    g_nsapi->statuses.push_back(status);
}

// The administration host.
struct Admin {
    // Must stay the first member, because AdminOf turns the address of this record back into the
    // Admin around it.
    AdminHookApi api{};
    std::map<std::string, std::string> vars;
    std::string body;
    std::size_t fed = 0;
    // The number of reads that succeed before later ones are refused; -1 means no read is refused.
    int failReadAfter = -1;
    std::vector<unsigned long> reads;
    std::vector<std::string> writes;
    bool failHead = false;
};

Admin* AdminOf(AdminHookApi* api) { return reinterpret_cast<Admin*>(api); }

// Copies what is left of the body, up to the wanted count, and reports only success or failure,
// not how many bytes were copied. The request size is recorded before the failure check, so a
// refused read is counted too.
int AdminRead(AdminHookApi* api, void* buffer, unsigned long wanted) {
    Admin& a = *AdminOf(api);
    a.reads.push_back(wanted);
    if (a.failReadAfter >= 0 && static_cast<int>(a.reads.size()) > a.failReadAfter) return 0;
    std::size_t n = std::min<std::size_t>(wanted, a.body.size() - a.fed);
    std::memcpy(buffer, a.body.data() + a.fed, n);
    a.fed += n;
    return 1;
}
int AdminWrite(AdminHookApi* api, const void* bytes, unsigned long count) {
    Admin& a = *AdminOf(api);
    // Refuses every write while the flag is set, and leaves no trace in writes.
    if (a.failHead) return 0;
    a.writes.emplace_back(static_cast<const char*>(bytes), count);
    return 1;
}
void AdminVariable(AdminHookApi* api, const char* name, char* buffer, unsigned long size) {
    // The buffer must arrive as an empty string, since an unknown name leaves it untouched and the
    // caller then sees an empty value.
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(size, 1024u);
    Admin& a = *AdminOf(api);
    auto it = a.vars.find(name);
    if (it != a.vars.end()) std::snprintf(buffer, size, "%s", it->second.c_str());
}

class Hosts : public vexil::test::LibraryCopy {
protected:
    // Slots that SetUp does not fill stay null.
    NsapiFunction table[kNsapiSlotCount] = {};

    void SetUp() override {
        LibraryCopy::SetUp();
        table[kNsapiSlotReadByte] = reinterpret_cast<NsapiFunction>(SlotReadByte);
        table[kNsapiSlotWrite] = reinterpret_cast<NsapiFunction>(SlotWrite);
        table[kNsapiSlotFindValue] = reinterpret_cast<NsapiFunction>(SlotFind);
        table[kNsapiSlotInsertValue] = reinterpret_cast<NsapiFunction>(SlotInsert);
        table[kNsapiSlotRemove] = reinterpret_cast<NsapiFunction>(SlotRemove);
        table[kNsapiSlotStatus] = reinterpret_cast<NsapiFunction>(SlotStatus);
    }
    // Writes the settings before the load, so they are in place for whatever the library reads as
    // it starts. API and LogHits override entries of the same name in values. A failed assertion
    // here returns from Start only; the calling test goes on, with the failure recorded.
    void Start(std::map<std::string, std::string> values, const char* api) {
        values["API"] = api;
        values["LogHits"] = "no";
        winreg::Key key;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Dravik\\Vexil\\CurrentVersion"), 0);
        for (const auto& [name, value] : values) key.setString(name, value);
        lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
    }
    // The entry name can be changed because send_vexil2 takes the same three arguments.
    int Send(Nsapi& host, const char* entry = "send_vexil") {
        g_nsapi = &host;
        return fn<int(NsapiParameterBlock*, NsapiSession*, NsapiRequest*)>(entry)(&host.pb, &host.sn,
                                                                                  &host.rq);
    }
    // Runs the path check, which may rewrite the path and query in the host's blocks. As the tests
    // expect, 0 lets the request go on and -1 aborts it.
    int Filter(Nsapi& host) {
        g_nsapi = &host;
        return fn<int(NsapiParameterBlock*, NsapiSession*, NsapiRequest*)>("filt_vexil")(&host.pb, &host.sn,
                                                                                         &host.rq);
    }
    int Hook(Admin& host) {
        host.api.readBody = AdminRead;
        host.api.write = AdminWrite;
        host.api.serverVariable = AdminVariable;
        // emplace keeps a value the test has already set, so these two are only defaults. The
        // connection callback is left as it is: null unless the test supplies one.
        host.vars.emplace("SERVER_PROTOCOL", "HTTP/1.0");
        host.vars.emplace("SERVER_SOFTWARE", "test");
        return fn<int(AdminHookApi*)>("iZORI_Hook")(&host.api);
    }
};

TEST_F(Hosts, NsapiEntriesWaitForTheTable) {
    RunInChild([&] {
        Start({}, "NSAPI");
        Nsapi host;
        host.vars.values["path"] = Page("h.vx", "<!vexil>Hello");
        // Without the table both entries must refuse with -1 and write nothing, even though the
        // page exists.
        EXPECT_EQ(Send(host), -1);
        EXPECT_EQ(Filter(host), -1);
        EXPECT_TRUE(host.writes.empty());
        EXPECT_EQ(fn<int(NsapiFunction*)>("InitSafTable")(table), 1);
        EXPECT_EQ(fn<int(NsapiParameterBlock*, NsapiSession*, NsapiRequest*)>("init_vexil")(nullptr, nullptr,
                                                                                            nullptr),
                  0);
        EXPECT_NE(ReadFile(bootLog).find("Netscape Init called back."), std::string::npos);
    });
}

TEST_F(Hosts, NsapiRequestWithBodyCookiesAndPieces) {
    RunInChild([&] {
        Start({}, "NSAPI");
        fn<int(NsapiFunction*)>("InitSafTable")(table);
        Nsapi host;
        // The three variables come from three places: x from the posted body, a from the cookie
        // and q from the query string.
        host.vars.values["path"] = Page("p.vx", "<!vexil>:x :a :q");
        host.requestLine.values["query"] = "q=1";
        host.headers.values["cookie"] = "a=c1";
        host.headers.values["Connection"] = " keep-alive ";
        host.client.values["ip"] = "127.0.0.1";
        std::string body = "x=" + std::string(5000, 'b');
        host.body(body, 1000);
        ASSERT_EQ(Send(host), 0);
        EXPECT_EQ(host.statuses, std::vector<int>{200});
        std::size_t split = host.written.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos) << host.written;
        std::string page = host.written.substr(split + 4);
        // substr(2) drops the "x=", leaving the 5000 letters that :x prints.
        EXPECT_EQ(page, body.substr(2) + " c1 1");
        EXPECT_NE(host.written.substr(0, split).find("Keep-Alive"), std::string::npos)
            << host.written.substr(0, split);
        // All 4002 bytes beyond the buffer were fetched through the read-byte slot.
        EXPECT_EQ(host.restFed, body.size() - 1000);

        // A body of two full pieces and one byte.
        Nsapi big;
        big.vars.values["path"] = Page("big.vx", "<!vexil>" + std::string(64001, 'z'));
        ASSERT_EQ(Send(big, "send_vexil2"), 0);
        ASSERT_EQ(big.writes.size(), 4u);
        // The first write is the head, so it is skipped; the 64001 bytes of page then go out as
        // 32000, 32000 and 1.
        EXPECT_EQ(std::vector<int>(big.writes.begin() + 1, big.writes.end()),
                  (std::vector<int>{32000, 32000, 1}));

        Nsapi failing;
        failing.vars.values["path"] = docs + "/big.vx";
        failing.failWrites = true;
        EXPECT_EQ(Send(failing), -1);
        // The refused first write ends the request, with no further piece tried.
        EXPECT_EQ(failing.writes.size(), 1u);
    });
}

TEST_F(Hosts, NsapiPathCheckServesTheMissingPage) {
    RunInChild([&] {
        std::string missingPage = Page("missing.vx", "<!vexil>gone :iPath");
        Start({{"NoExistPage", missingPage}}, "NSAPI");
        fn<int(NsapiFunction*)>("InitSafTable")(table);
        Nsapi present;
        // The missing page is itself a file that exists, so its path must pass unchanged.
        present.vars.values["path"] = missingPage;
        EXPECT_EQ(Filter(present), 0);
        EXPECT_EQ(present.vars.values["path"], missingPage);

        // One path names no file and the other is 5003 characters long; both must be treated as
        // missing, with the long one kept whole in the query.
        for (std::string wanted : {docs + "/nothing.vx", "/x/" + std::string(5000, 'p')}) {
            Nsapi host;
            host.vars.values["path"] = wanted;
            host.requestLine.values["query"] = "old=1";
            ASSERT_EQ(Filter(host), 0);
            EXPECT_EQ(host.vars.values["path"], missingPage);
            // The old query is replaced, not extended. The Send that follows on the same host then
            // fills :iPath from it.
            EXPECT_EQ(host.requestLine.values["query"], "iPath=" + wanted);
            ASSERT_EQ(Send(host), 0);
            EXPECT_NE(host.written.find("\r\n\r\ngone " + wanted), std::string::npos)
                << host.written.substr(0, 300);
        }
        // With no path variable at all, the check still succeeds and reports an empty iPath.
        Nsapi pathless;
        EXPECT_EQ(Filter(pathless), 0);
        EXPECT_EQ(pathless.requestLine.values["query"], "iPath=");
    });
}

TEST_F(Hosts, NsapiPathCheckWithoutAPageAborts) {
    RunInChild([&] {
        Start({}, "NSAPI");
        fn<int(NsapiFunction*)>("InitSafTable")(table);
        Nsapi host;
        host.vars.values["path"] = docs + "/nothing.vx";
        EXPECT_EQ(Filter(host), -1);
        // An aborted check leaves the path as it was.
        EXPECT_EQ(host.vars.values["path"], docs + "/nothing.vx");
    });
}

TEST_F(Hosts, AdminHookReadsInPiecesAndWritesThroughTheRecord) {
    RunInChild([&] {
        Start({}, "ISAPI");
        Admin host;
        host.vars["PATH_TRANSLATED"] = Page("a.vx", "<!vexil>:x :c :q");
        host.vars["QUERY_STRING"] = "q=2";
        host.vars["COOKIE"] = "c=k";
        host.vars["CONNECTION"] = "Keep-Alive";
        host.body = "x=" + std::string(40000 - 2, 'y');
        host.vars["CONTENT-LENGTH"] = "40000";
        ASSERT_EQ(Hook(host), 1);
        // The 40000 bytes are asked for as 16384 + 16384 + 7232, so the last read wants just the
        // remainder.
        EXPECT_EQ(host.reads, (std::vector<unsigned long>{16384, 16384, 7232}));
        ASSERT_EQ(host.writes.size(), 2u);
        // rfind from position 0 can match only at the start, so this checks a prefix.
        EXPECT_EQ(host.writes[0].rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << host.writes[0];
        EXPECT_EQ(host.writes[0].substr(host.writes[0].size() - 4), "\r\n\r\n");
        EXPECT_EQ(host.writes[1], std::string(39998, 'y') + " k 2");
        EXPECT_NE(host.writes[0].find("Keep-Alive"), std::string::npos) << host.writes[0];

        Admin stopped;
        stopped.vars["PATH_TRANSLATED"] = Page("b.vx", "<!vexil>[:x]");
        stopped.body = "x=" + std::string(40000 - 2, 'y');
        stopped.vars["CONTENT-LENGTH"] = "40000";
        // The first read brings 16384 bytes, of which 2 are "x=", and the second is refused. The
        // page still runs with the 16382 letters that arrived.
        stopped.failReadAfter = 1;
        ASSERT_EQ(Hook(stopped), 1);
        EXPECT_EQ(stopped.reads.size(), 2u);
        EXPECT_EQ(stopped.writes[1], "[" + std::string(16382, 'y') + "]");

        Admin empty;
        empty.vars["PATH_TRANSLATED"] = docs + "/b.vx";
        ASSERT_EQ(Hook(empty), 1);
        // Without a content length no read is made, and :x, having no value, stays in the page as
        // written.
        EXPECT_TRUE(empty.reads.empty());
        EXPECT_EQ(empty.writes[1], "[:x]");

        Admin refused;
        refused.vars["PATH_TRANSLATED"] = docs + "/b.vx";
        refused.failHead = true;
        // A refused write makes the hook itself report failure.
        EXPECT_EQ(Hook(refused), 0);
        EXPECT_TRUE(refused.writes.empty());
    });
}

TEST_F(Hosts, AdminHookPushesAndAsksAfterTheClient) {
    RunInChild([&] {
        Start({}, "ISAPI");
        Admin gone;
        // This callback answers whether the client is still connected; 0 makes iPeek print false.
        gone.api.connection = [](AdminHookApi*) { return 0; };
        gone.vars["PATH_TRANSLATED"] = Page("p.vx", "<!vexil>a<ipush HEADERS=false>b<iPeek>");
        ASSERT_EQ(Hook(gone), 1);
        // HEADERS=false pushes the "a" without any head, so the page text is all that is written.
        EXPECT_EQ(gone.writes, (std::vector<std::string>{"a", "bfalse"}));

        Admin there;
        there.api.connection = [](AdminHookApi*) { return 1; };
        there.vars["PATH_TRANSLATED"] = Page("q.vx", "<!vexil>a<ipush><iPeek>");
        ASSERT_EQ(Hook(there), 1);
        ASSERT_EQ(there.writes.size(), 3u);
        const std::string& head = there.writes[0];
        EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
        // The searched text runs past the blank line that ends the head into the line break and
        // dashes that open the first part.
        EXPECT_NE(head.find("\r\nContent-Type: multipart/x-mixed-replace; boundary=" + std::string(36, '-') +
                            "VeXiLBoUnDaRyMaRkER\r\n\r\n\r\n--"),
                  std::string::npos)
            << head;
        // The length of 1 is that of the pushed "a", which follows as a write of its own.
        const std::string part = "Content-type: text/html\r\nContent-length: 1\r\n\r\n";
        ASSERT_GT(head.size(), part.size());
        EXPECT_EQ(head.substr(head.size() - part.size()), part) << head;
        EXPECT_EQ(there.writes[1], "a");
        EXPECT_EQ(there.writes[2], "true");
    });
}

TEST_F(Hosts, TheSettingsTagNeedsTheOperatorsLeave) {
    RunInChild([&] {
        Start({}, "ISAPI");
        Admin host;
        host.vars["PATH_TRANSLATED"] = Page("c.vx", "<!vexil><iConfig TAGPEEK=5 EHANDLE=inline>:i_error");
        ASSERT_EQ(Hook(host), 1);
        // Nothing has enabled iConfig here, so the tag is refused. EHANDLE=inline lets the page
        // carry on and print the error number.
        EXPECT_EQ(host.writes[1], "140");
    });
    RunInChild([&] {
        winreg::Key off;
        ASSERT_EQ(
            off.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Dravik\\Vexil\\CurrentVersion\\DisableTags"),
            0);
        // The "no" under DisableTags lifts the ban on this tag, and is written before the library
        // loads.
        off.setString("iConfig", "no");
        Start({}, "ISAPI");
        Admin host;
        host.vars["PATH_TRANSLATED"] =
            Page("c.vx", "<!vexil><iConfig KEEP=true SINGLET=Yes EHANDLE=inline>ok");
        ASSERT_EQ(Hook(host), 1);
        EXPECT_EQ(host.writes[1], "ok");
        // Later requests pass the gate one at a time, and still run.
        Admin later;
        later.vars["PATH_TRANSLATED"] = Page("d.vx", "<!vexil>next");
        ASSERT_EQ(Hook(later), 1);
        EXPECT_EQ(later.writes[1], "next");
        winreg::Key key;
        ASSERT_EQ(key.open(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Dravik\\Vexil\\CurrentVersion"), 0);
        std::string value;
        // KEEP=true stores the setting in the registry, so it can be read back with the spelling
        // the tag gave.
        ASSERT_EQ(key.queryString("singlet", value), 0);
        EXPECT_EQ(value, "Yes");
    });
}

}  // namespace
