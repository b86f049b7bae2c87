/*
 * Runs FaxTag against a real CUPS server and then asks that server over IPP what it received.
 * PrintServer writes the configuration, starts cupsd and points the CUPS library at its socket.
 * The Fax fixture shares one server among its tests and chooses the queue through the faxcom
 * setting. Jobs stay on the server from test to test, so the tests compare with a count taken
 * beforehand.
 */
#include <cups/cups.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/core/block.h"
#include "engine/tags-net/device/tests/device_support.h"
#include "platform/testsupport/child.h"

namespace vexil::device::test {
namespace {

using net::test::ReadFile;

// A private cupsd on a socket in its own folder, with queues that keep what
// they are given: "fax" takes jobs, "stopped" is stopped, "closed" refuses.
class PrintServer {
public:
    // All configuration files must be complete before the child starts, since cupsd reads them at
    // startup. The unnamed streams close at the end of their statements; printers has a name and
    // is closed by hand.
    PrintServer() {
        for (const char* sub : {"spool", "cache", "state", "tmp", "log"})
            std::filesystem::create_directories(dir_.file(sub));
        socket_ = dir_.file("cups.sock");
        std::ofstream(dir_.file("cups-files.conf"))
            << "ServerRoot " << dir_.path << "\nRequestRoot " << dir_.file("spool") << "\nCacheDir "
            << dir_.file("cache") << "\nStateDir " << dir_.file("state") << "\nTempDir " << dir_.file("tmp")
            << "\nErrorLog " << dir_.file("log/error_log") << "\nAccessLog " << dir_.file("log/access_log")
            << "\nPageLog " << dir_.file("log/page_log") << "\nPrintcap " << dir_.file("printcap")
            << "\nFileDevice Yes\n"
            << (::geteuid() == 0 ? "User nobody\nGroup nogroup\n" : "");
        // PreserveJobFiles keeps the spooled text after a job has finished, which Jobs() needs to
        // read it back. MaxJobs 0 lifts the limit on kept jobs, so the counts stay true.
        std::ofstream(dir_.file("cupsd.conf")) << "Listen " << socket_
                                               << "\nLogLevel warn\nBrowsing No\nWebInterface No\n"
                                                  "PreserveJobFiles Yes\nMaxJobs 0\n"
                                                  "<Location />\nOrder allow,deny\nAllow all\n</Location>\n";
        std::ofstream printers(dir_.file("printers.conf"));
        // "stopped" still accepts jobs but does not print, and "closed" is idle but accepts none,
        // so the tag can be tested against both states. Output goes to a file in the folder, not
        // to a device.
        for (const char* queue : {"fax", "stopped", "closed"})
            printers << "<Printer " << queue << ">\nState "
                     << (queue == std::string("stopped") ? "Stopped" : "Idle") << "\nAccepting "
                     << (queue == std::string("closed") ? "No" : "Yes") << "\nDeviceURI file://"
                     << dir_.file(std::string("out-") + queue) << "\n</Printer>\n";
        printers.close();
        std::string conf = dir_.file("cupsd.conf"), files = dir_.file("cups-files.conf");
        pid_ = talvern::test::StartChild({"/usr/sbin/cupsd", "-f", "-c", conf, "-s", files});
        ::setenv("CUPS_SERVER", socket_.c_str(), 1);
        // Makes the library forget the server it had and take its default again, which now comes
        // from CUPS_SERVER; the variable must therefore be set first.
        cupsSetServer(nullptr);
        // A started process need not be listening yet, so a connection is tried until one
        // succeeds.
        ready_ = pid_ > 0 && WaitFor([&] {
                     http_t* http = Connect();
                     if (http) httpClose(http);
                     return http != nullptr;
                 });
    }
    ~PrintServer() {
        // The child is stopped here, before dir_ is destroyed as a member, so the server does not
        // lose its files while running.
        talvern::test::StopChild(pid_);
        ::unsetenv("CUPS_SERVER");
        cupsSetServer(nullptr);
    }
    bool ready() const { return ready_; }

    struct Job {
        std::string queue, phone, title, text;
    };
    // Every job the server holds, by id.
    std::map<int, Job> Jobs() const {
        std::map<int, Job> jobs;
        http_t* http = Connect();
        if (!http) return jobs;
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
        // The URI names the server and no queue, so jobs from every queue come back; "all" below
        // includes the finished ones.
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
        // cupsDoRequest frees the request itself, so only the response is deleted at the end.
        ipp_t* response = cupsDoRequest(http, request, "/");
        // Each job is one attribute group; job-id may come anywhere in it.
        int id = 0;
        Job job;
        // Stores the job collected so far, if it had an id, and starts an empty one. The reset
        // keeps a phone or title from carrying over into the next job.
        auto keep = [&] {
            if (id) {
                char spooled[32];
                // The name is built from the padded job id and the first document: job 7 is read
                // from spool/d00007-001.
                std::snprintf(spooled, sizeof spooled, "spool/d%05d-001", id);
                job.text = ReadFile(dir_.file(spooled));
                jobs[id] = job;
            }
            id = 0;
            job = Job{};
        };
        for (ipp_attribute_t* a = response ? ippFirstAttribute(response) : nullptr; a;
             a = ippNextAttribute(response)) {
            // Groups are divided by attributes without a name, and the operation group comes
            // before the jobs; both end whatever job was being collected.
            if (ippGetGroupTag(a) != IPP_TAG_JOB || !ippGetName(a)) {
                keep();
                continue;
            }
            std::string n = ippGetName(a);
            if (n == "job-id")
                id = ippGetInteger(a, 0);
            else if (n == "phone")
                job.phone = ippGetString(a, 0, nullptr);
            else if (n == "job-name")
                job.title = ippGetString(a, 0, nullptr);
            else if (n == "job-printer-uri") {
                std::string uri = ippGetString(a, 0, nullptr);
                // Keeps what follows the last slash, so a URI ending in /printers/fax gives "fax".
                job.queue = uri.substr(uri.rfind('/') + 1);
            }
        }
        // No separator need follow the last job, so it is stored here.
        keep();
        ippDelete(response);
        httpClose(http);
        return jobs;
    }

private:
    http_t* Connect() const {
        // A host that begins with a slash is taken as a local socket, so the port is 0. The
        // attempt is given up after 5000 ms.
        return httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    }
    TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

struct Fax : DeviceTest {
    static inline std::unique_ptr<PrintServer> server;
    static void SetUpTestSuite() { server = std::make_unique<PrintServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(server->ready());
        // Set before each test, because RefusalsSendNothing leaves other queues in the shared
        // settings.
        Queue("fax");
    }
    static void Queue(const char* name) {
        UpdateSettings([&](EngineSettings& s) { s.faxcom = name; });
    }
};

TEST_F(Fax, SendsTheCoverAndTheBodyAsOneJob) {
    Store store;
    block_revise(store, "x", "there");
    std::size_t before = server->Jobs().size();
    // ":x" must arrive resolved as "there", and the position must stop right behind the closer,
    // leaving "after" to the page.
    std::string page = "hi :x</iFax>after";
    TagRun run = RunTag(FaxTag, store, "iFax TONUMBER=5551234 TOPERSON=Ann", page);
    ASSERT_EQ(run.result, 1) << Error(store);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(page.substr(run.position), "after");
    auto jobs = server->Jobs();
    ASSERT_EQ(jobs.size(), before + 1);
    // The map is ordered by job id, so its last entry is the newest job.
    const PrintServer::Job& job = jobs.rbegin()->second;
    EXPECT_EQ(job.queue, "fax");
    EXPECT_EQ(job.phone, "5551234");
    EXPECT_EQ(job.title, "iFAX Document");
    EXPECT_EQ(job.text, "\r\nAttn : Ann\r\nof \r\n\r\nFrom : \r\nof \r\nat \r\n\r\nhi there");

    // The number uses much of the punctuation DialText allows and must arrive unchanged, as must
    // the markup in the body.
    ASSERT_EQ(
        RunTag(FaxTag, store,
               "iFax TONUMBER=\"+49 (030) 12-34#\" TOCOMPANY=Co FROMPERSON=Bo FROMCOMPANY=Us FROMNUMBER=9",
               "<b>x</b></iFax>")
            .result,
        1)
        << Error(store);
    jobs = server->Jobs();
    EXPECT_EQ(jobs.rbegin()->second.phone, "+49 (030) 12-34#");
    EXPECT_EQ(jobs.rbegin()->second.text,
              "\r\nAttn : \r\nof Co\r\n\r\nFrom : Bo\r\nof Us\r\nat 9\r\n\r\n<b>x</b>");
}

TEST_F(Fax, RefusalsSendNothing) {
    Store store;
    std::size_t before = server->Jobs().size();
    // The first three cases fail on the attributes, before any queue is contacted; the others have
    // a valid number and depend on the queue alone.
    struct Case {
        const char* queue;
        const char* tag;
        const char* error;
    } const cases[] = {
        {"fax", "iFax TOPERSON=Ann", "710"},         {"fax", "iFax TONUMBER='1\"x'", "740"},
        {"fax", "iFax TONUMBER=\"555;1\"", "740"},   {"nofax", "iFax TONUMBER=5551234", "2100"},
        {"", "iFax TONUMBER=5551234", "2100"},       {"stopped", "iFax TONUMBER=5551234", "2100"},
        {"closed", "iFax TONUMBER=5551234", "2110"},
    };
    for (const Case& c : cases) {
        Queue(c.queue);
        EXPECT_EQ(RunTag(FaxTag, store, c.tag, "body</iFax>").result, 0) << c.tag << " on " << c.queue;
        EXPECT_EQ(Error(store), c.error) << c.tag << " on " << c.queue;
    }
    EXPECT_EQ(server->Jobs().size(), before);
    // No closer: the tag fails without a code of its own.
    Queue("fax");
    // Clears the 2110 left by the last case; otherwise the empty i_error expected below would
    // prove nothing.
    block_revise(store, "i_error", "");
    EXPECT_EQ(RunTag(FaxTag, store, "iFax TONUMBER=5551234", "body without its closer").result, 0);
    EXPECT_EQ(Error(store), "");
}

}  // namespace
}  // namespace vexil::device::test
