// End to end: a real server writes its access log in both formats for
// requests made with curl; the tool scans it and its Save writes the report.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <ctime>

#include "logstats/core/scanner.h"
#include "logstats/tests/test_util.h"
#include "logstats/ui/app.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"
#include "server/tests/support/fixture.h"

using namespace morvat;
using testsupport::QuendorServer;

namespace {

namespace ui = talvern::ui;

// Runs the program's start-up in this process; a script saves the
// statistics window to `report` and closes it.
int RunAndSave(const std::vector<std::string>& args, const std::string& report,
               std::vector<std::string>* prompts) {
    // The chooser and the answerer are scope objects, so they must stay alive until InitInstance
    // returns. The chooser hands `report` to each file request, which lets Save go on without a
    // person choosing a file.
    ui::FileChooserScope chooser(
        [report](const ui::FileRequest&) { return std::optional<QString>(QString::fromStdString(report)); });
    // Prompts are kept as "caption: text" and answered with ok, so none of them holds up the run.
    // They are appended to the caller's list, which is not cleared here.
    ui::AnswererScope answerer([prompts](const ui::Prompt& p) {
        prompts->push_back((p.caption + ": " + p.text).toStdString());
        return ui::Reply{ui::Answer::ok, false};
    });
    ui::ScriptHooks hooks;
    hooks.busy = &CStatsApp::Busy;
    // A failed script step lands in the same list as the prompts, so an empty list afterwards
    // means that no prompt appeared and no step failed.
    hooks.fail = [prompts](int, const QString& why) { prompts->push_back(why.toStdString()); };
    // The script has to be set going before InitInstance, because the windows open and close
    // inside that call and its result is the exit status.
    ui::startScriptLines({"wait", "click Save...", "click OK"}, hooks);
    return CStatsApp().InitInstance(args);
}

// Cuts from the marker through the next newline, which must exist, and joins the two ends. A
// report without the marker comes back unchanged.
std::string WithoutDateLine(const std::string& report) {
    const std::size_t at = report.find("<p><font size=-2");
    if (at == std::string::npos) return report;
    return report.substr(0, at) + report.substr(report.find('\n', at) + 1);
}

// Success means only that curl got an answer. Without its --fail option curl also exits with 0 on
// a 404, so requests for missing pages pass here too.
bool Get(const QuendorServer& s, const std::string& path) {
    return testsupport::run_curl({"-o", "/dev/null", "http://127.0.0.1:" + std::to_string(s.port()) + path})
               .exit_code == 0;
}

}  // namespace

TEST(MorvatEndToEnd, ReportCountsTheRequestsOfBothFormats) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    // The server logs in UTC and the tool is later put in UTC as well, so both agree on which day
    // is today.
    server.set_env("TZ", "UTC");
    server.set_string("", "ServerName", "shop.test");
    server.put("docs/index.html", "<p>home</p>");
    server.put("docs/sub/index.html", "<p>sub</p>");
    server.put("docs/page.html", "<p>page</p>");

    ASSERT_TRUE(server.start(&why)) << why;
    for (const char* p : {"/", "/sub/", "/page.html", "/missing.html"}) ASSERT_TRUE(Get(server, p));
    // Waiting for the last path requested makes sure its line has reached the log before the
    // server is stopped.
    ASSERT_TRUE(server.wait_for_text("logs/access.log", "/missing.html"));
    server.stop();
    // The format is switched while the server is down, and the second run adds to the same log
    // file.
    server.set_dword("Logs", "WinLogFormat", 1);
    ASSERT_TRUE(server.start(&why)) << why;
    for (const char* p : {"/", "/page.html?next=GET", "/gone.html"}) ASSERT_TRUE(Get(server, p));
    ASSERT_TRUE(server.wait_for_text("logs/access.log", "/gone.html"));
    server.stop();
    const std::string log = server.file("logs/access.log");
    // A tab and a " [" must both be present. Otherwise the counts below could come from a log in a
    // single format.
    ASSERT_NE(std::string::npos, log.find('\t')) << log;
    ASSERT_NE(std::string::npos, log.find(" [")) << log;

    setenv("TZ", "UTC", 1);
    // The C library takes up the changed TZ here, before the tool works out any local dates in
    // this process.
    tzset();
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    morvat_test::Sandbox out;  // (its own registry folder is not used below)
    // Making `out` has just pointed TALVERN_REGISTRY at its own folder, so the variable is set
    // back to the server's tree.
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    std::vector<std::string> prompts;
    const std::string local = out.file("local.html");
    ASSERT_EQ(0, RunAndSave({"-i", "shop.test"}, local, &prompts));
    EXPECT_TRUE(prompts.empty()) << prompts.front();
    const std::string report = morvat_test::ReadFile(local);
    ASSERT_FALSE(report.empty());

    EXPECT_EQ(0u, report.find("<HTML>\r\n"
                              "<HEAD><TITLE>Summary Statistics for shop.test</TITLE></HEAD>\r\n"
                              "<BODY bgcolor=\"#FFFFFF\">\r\n"
                              "<H2>Morvatch for shop.test</H2>\r\n"
                              "<p><font size=-2 face=\"Arial,Helv\">"));
    auto row = [](const std::string& label, const std::string& value) {
        return "<tr><td>" + label + "</td><td width=40></td><td ALIGN=\"RIGHT\">" + value + "</td></tr>\r\n";
    };
    const std::string today = DateText(LocalNow());
    // Seven requests were made and two were for missing pages, which leaves 5 served: "/" twice as
    // home page, "/sub/" as the one index document, and "/page.html" with and without a query as 2
    // others. The 2 missing pages are the client errors.
    const std::string expected =
        "<table bgcolor=\"#99CCFF\"><tr><td><table CELLSPACING=0 CELLPADDING=0><font face=\"Arial,Helv\">\r\n"
        "<tr><td colspan=\"3\"><b><font size=\"+1\">Today</font></b></td></tr>\r\n" +
        row("Requests:", "5") +
        "<tr><td height=10> </td><td width=40></td><td ALIGN=\"RIGHT\"> </td></tr>\r\n"
        "<tr><td colspan=\"3\"><b><font size=\"+1\">Last 1 Day</font></b></td></tr>\r\n" +
        row("Requests:", "5") +
        "<tr><td>New Unique Hosts:</td><td width=10></td><td ALIGN=\"RIGHT\">1</td></tr>\r\n"
        "<tr><td height=10> </td><td width=40></td><td ALIGN=\"RIGHT\"> </td></tr>\r\n"
        "<tr><td colspan=\"3\"><b><font size=\"+1\">On " +
        today + "</font></b></td></tr>\r\n" + row("Home Page Requests:", "2") + row("Index Documents:", "1") +
        row("Other Documents:", "2") + row("Total Requests Served:", "5") +
        "<tr><td height=10> </td><td width=40></td><td ALIGN=\"RIGHT\"> </td></tr>\r\n" +
        row("Client Errors:", "2") + row("Server Errors:", "0");
    EXPECT_NE(std::string::npos, report.find(expected)) << report;
    // The host is credited with 5 requests, not 7, so the client errors are left out here too.
    EXPECT_NE(std::string::npos,
              report.find("<tr><td>127.0.0.1</td><td width=10></td><td ALIGN=\"RIGHT\">5</td>"))
        << report;
    EXPECT_NE(std::string::npos, report.find(row("Unique Hosts Visiting:", "1")));
    EXPECT_NE(std::string::npos, report.find("</table>\r\n</BODY>\r\n</HTML>\r\n"));

    // The same tree read through the remote-registry agent gives the same report.
    const std::string remote = out.file("remote.html");
    ASSERT_EQ(0, RunAndSave({"-r", std::string("exec:") + REGTOOL_BIN + " --stdio", "-i", "shop.test"},
                            remote, &prompts));
    // The date line is dropped from both because the two reports are written at different moments.
    EXPECT_EQ(WithoutDateLine(report), WithoutDateLine(morvat_test::ReadFile(remote)));

    // A report that cannot be written: the error is shown and the status says so.
    prompts.clear();
    EXPECT_EQ(1, RunAndSave({"-i", "shop.test"}, out.file("no/such/dir/r.html"), &prompts));
    // Exactly one entry also shows that the script went on to close the window without a failed
    // step.
    ASSERT_EQ(1u, prompts.size());
    EXPECT_EQ(0u, prompts[0].find("Morvatch Error: The report could not be written"));
}
