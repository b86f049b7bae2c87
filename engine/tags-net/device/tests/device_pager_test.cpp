/*
 * Checks the two ways PagerTag can deliver a page: as mail to a gateway domain, and through a
 * loadable module. The fixture starts a local SMTP peer that writes what it receives to a file,
 * and points the mail settings at it. The spelling of MODEMDIAL picks the way: lower-case icq goes
 * out as mail, while ICQ takes the module path.
 */
#include "engine/core/block.h"
#include "engine/tags-net/device/tests/device_support.h"

namespace vexil::device::test {
namespace {

using net::test::ClosedLoopbackPort;
using net::test::Peer;
using net::test::PeerScript;
using net::test::ReadFile;

struct Pager : DeviceTest {
    // Chosen before SetUp runs, because the peer and the smtpPort setting must use the same
    // number.
    int port = ClosedLoopbackPort();
    std::unique_ptr<Peer> sink;
    void SetUp() override {
        DeviceTest::SetUp();
        sink = std::make_unique<Peer>(std::vector<std::string>{"/usr/bin/python3", PeerScript(), "smtp",
                                                               std::to_string(port), dir.file("mail")},
                                      port);
        // The peer must be listening before a tag sends mail to it.
        ASSERT_TRUE(sink->ready());
        UpdateSettings([&](EngineSettings& s) {
            s.mailHost = "127.0.0.1";
            s.smtpPort = std::to_string(port);
            s.mailFrom = "web@site.example";
        });
        Set("", "PagerGateDomain", "pager.example");
    }
};

TEST_F(Pager, GatewayMailsTheMessage) {
    Store store;
    // These run before the good message, so the later check for a single line also shows that none
    // of them sent mail. A comma or a space in PAGERID gives 740.
    struct Refused {
        const char* tag;
        const char* error;
    } const refused[] = {
        {"iPager MODEMDIAL=icq PAGERID=42", "710"},
        {"iPager MODEMDIAL=icq MSG=hi", "710"},
        {"iPager MODEMDIAL=icq PAGERID=\"42,x@elsewhere\" MSG=hi", "740"},
        {"iPager MODEMDIAL=icq PAGERID=\"42 x\" MSG=hi", "740"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(RunTag(PagerTag, store, r.tag).result, 0) << r.tag;
        EXPECT_EQ(Error(store), r.error) << r.tag;
    }
    // An old value makes it visible that success empties the variable and does not merely leave it
    // unset.
    block_revise(store, "i_Pager", "before");
    ASSERT_EQ(RunTag(PagerTag, store, "iPager MODEMDIAL=icq PAGERID=42 MSG=hi").result, 1) << Error(store);
    EXPECT_TRUE(IsBlock(store, "i_Pager"));
    EXPECT_EQ(Var(store, "i_Pager"), "");
    std::string mail;
    // The peer writes in its own time, so wait for the newline that ends its record.
    ASSERT_TRUE(WaitFor([&] { return !(mail = ReadFile(dir.file("mail"))).empty() && mail.back() == '\n'; }));
    // Only the one message arrived.
    EXPECT_EQ(mail.find('\n'), mail.size() - 1) << mail;
    EXPECT_NE(mail.find("\"rcpt\": [\"42@pager.example\"]"), std::string::npos) << mail;
    // The record holds line ends as the visible characters backslash r backslash n, hence the
    // doubled backslashes.
    EXPECT_NE(mail.find("Subject: Vexil Page\\r\\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\\r\\n\\r\\nhi\\r\\n"), std::string::npos) << mail;
}

TEST_F(Pager, ModemPathThroughTheModule) {
    Store store;
    EXPECT_EQ(RunTag(PagerTag, store, "iPager MODEMDIAL=ICQ PAGERID=42 MSG=hi").result, 0);
    EXPECT_EQ(Error(store), "1300");
    // A module that is named but cannot be loaded gives the same 1300 as no module at all.
    Set("", "PagerModule", dir.file("missing.so"));
    EXPECT_EQ(RunTag(PagerTag, store, "iPager PAGERID=42 MSG=hi").result, 0);
    EXPECT_EQ(Error(store), "1300");
    Set("", "PagerModule", FAKE_PAGER);
    ASSERT_EQ(RunTag(PagerTag, store, "iPager PORT=1 BAUD=9600 MODEMDIAL=ICQ PAGERID=42 MSG=hi").result, 1)
        << Error(store);
    // The fake module would add a note if the reserved argument were not empty, so the exact match
    // checks that too.
    EXPECT_EQ(Var(store, "i_Pager"), "sent hi to 42 via ICQ on 1 at 9600");
}

}  // namespace
}  // namespace vexil::device::test
