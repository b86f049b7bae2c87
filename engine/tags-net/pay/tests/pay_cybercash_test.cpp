#include <gtest/gtest.h>

#include "engine/tags-net/pay/tests/pay_support.h"
#include "platform/crypto/secret.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;

// Builds a complete tag for the given port; more is appended last for extra attributes. The blanks
// in and around the card number are deliberate, as the posted form must hold digits alone.
struct CyberCash : PayTest {
    std::string tag(int port, const std::string& more = "") {
        return "ipay HOST=127.0.0.1 PORT=" + std::to_string(port) +
               " SECRET=s1 AMOUNT=12.5 ID=7 CCNUM=\" 4111 1111 1111 1111 \" CCMEXP=12 CCYEXP=99" + more;
    }
};

TEST_F(CyberCash, PostsTheFormAndReadsTheReplyIntoVariables) {
    auto peer = cyber("HTTP/1.0 200 OK\n\nMStatus=success&auth-code=A1%2B2&order-id=17");
    ASSERT_TRUE(peer->ready());
    Store store;
    // The page is the tag's word followed directly by a variable, so "Success" and "A1+2" join up.
    // The reply's %2B has been decoded to a plus sign by then.
    EXPECT_EQ(page(store, "<" + tag(peer->port(), " NAME=\"A&B+Co\"") + ">:i_pay_AuthNumber"), "SuccessA1+2")
        << Var(store, "i_error");
    // Attributes the tag leaves out, such as address and city, have no field in the form at all.
    // The amount 12.5 is written with two decimals.
    std::string body =
        "Order-ID=7&Amount=12.50&Card-Number=4111111111111111&Card-Exp=12/99&Card-Name=A%26B%2BCo";
    // Content-Length counts the body alone; the newline sent after it is not included.
    EXPECT_EQ(got("cyber"),
              "POST /s1/mauthcapture HTTP/1.0\nUser-Agent: CyberCashMerchant-1.1.5\n"
              "Content-type: application/x-www-form-urlencoded\nContent-Length: " +
                  std::to_string(body.size()) + "\n\n" + body + "\n");
    EXPECT_EQ(Var(store, "i_pay_MStatus"), "success");
    EXPECT_EQ(Var(store, "i_pay_auth-code"), "A1+2");
    EXPECT_EQ(Var(store, "i_pay_order-id"), "17");
    // The reply had no txn-code, so the variable filled from it must not exist, rather than exist
    // empty.
    EXPECT_FALSE(IsBlock(store, "i_pay_TransactionNumber"));
}

// The status word is matched by case: "success" succeeds, while "Success" or a missing MStatus
// gives "Unknown Status". The result is 1 throughout, since an answered exchange counts as carried
// out even when the payment fails. The cases also cover CRLF headers, a trailing "&" and a reply
// sent split.
TEST_F(CyberCash, RepliesAndTheirStatus) {
    struct Case {
        const char* reply;
        bool split;
        const char* more;
        const char* word;
        const char* posted;  // start of the request line
    } cases[] = {
        {"HTTP/1.0 200 OK\n\nMStatus=success", false, " CAPTURE=no", "Success", "POST /s1/mauthonly "},
        {"HTTP/1.0 200 OK\n\nMStatus=Success", false, "", "Unknown Status", "POST /s1/mauthcapture "},
        {"HTTP/1.0 200 OK\n\nMStatus=failure-hard", false, "", "Failure-Hard", "POST"},
        {"HTTP/1.0 200 OK\n\nMStatus=failure-bad-money&", false, "", "Failure-Bad-Money", "POST"},
        {"HTTP/1.0 200 OK\n\nauth-code=1", false, "", "Unknown Status", "POST"},
        {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nMStatus=success&auth-code=123&txn-code=9", false, "", "Success",
         "POST"},
        {"HTTP/1.0 200 OK\n\nMStatus=success&auth-code=123&a=b%3Dc=d&txn-code=9", true, "", "Success",
         "POST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        auto peer = cyber(c.reply, c.split);
        ASSERT_TRUE(peer->ready());
        Store store;
        TagRun run = RunTag(PayTag, store, tag(peer->port(), c.more));
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.output, c.word);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(got("cyber").rfind(c.posted, 0), 0u) << got("cyber");
        // Replies with a txn-code also carry auth-code=123, and each of the two must appear under
        // its raw name and its tag name.
        if (std::string(c.reply).find("txn-code") != std::string::npos) {
            EXPECT_EQ(Var(store, "i_pay_auth-code"), "123");
            EXPECT_EQ(Var(store, "i_pay_AuthNumber"), "123");
            EXPECT_EQ(Var(store, "i_pay_txn-code"), "9");
            EXPECT_EQ(Var(store, "i_pay_TransactionNumber"), "9");
        }
        if (c.split) {
            // The pair a=b%3Dc=d is cut at its first equals sign; the rest, "b%3Dc=d", then
            // decodes to "b=c=d".
            EXPECT_EQ(Var(store, "i_pay_a"), "b=c=d");
        }
        // The server is stopped before its record is deleted, so the next case starts again at
        // connection 1 and cannot read this one's request.
        peer.reset();
        std::filesystem::remove(dir.file("cyber.1"));
    }
}

TEST_F(CyberCash, AmountsAndFieldEncoding) {
    auto peer = cyber("HTTP/1.0 200 OK\n\nMStatus=success");
    ASSERT_TRUE(peer->ready());
    Store store;
    TagRun run = RunTag(PayTag, store,
                        "ipay HOST=127.0.0.1 PORT=" + std::to_string(peer->port()) +
                            " SECRET=s1 AMOUNT=$1,250 CURRENCY=eur ID=\" 9 \" CCNUM=4111-1111 CCMEXP=\"0 1\""
                            " CCYEXP=2030 NAME=\"A=B 50%\" CITY=Oslo COUNTRY=NO");
    EXPECT_EQ(run.output, "Success");
    // The amount is read as a number: "$1,250" has none.
    std::string posted = got("cyber");
    // The leading blank line ties the match to the start of the body, and the final newline shows
    // that nothing follows the country. CURRENCY=eur therefore adds no field here. In the name, a
    // blank becomes "+", "=" becomes %3D and "%" becomes %25.
    EXPECT_NE(posted.find("\n\nOrder-ID=9&Amount=0.00&Card-Number=41111111&Card-Exp=01/2030&"
                          "Card-Name=A%3DB+50%25&Card-City=Oslo&Card-Country=NO\n"),
              std::string::npos)
        << posted;
}

// An amount that cannot be written is refused before anything is posted.
TEST_F(CyberCash, UnwritableAmountsAreRefused) {
    // The server is up throughout, so a request posted by mistake would be recorded and fail the
    // last check.
    auto peer = cyber("HTTP/1.0 200 OK\n\nMStatus=success");
    ASSERT_TRUE(peer->ready());
    // 1e308 still fits a double and 1e999 does not; the negative value tries the same size with
    // the other sign.
    for (const char* amount : {"1e308", "-1e308", "1e999"}) {
        Store store;
        TagRun run =
            RunTag(PayTag, store,
                   "ipay HOST=127.0.0.1 PORT=" + std::to_string(peer->port()) +
                       " SECRET=s1 AMOUNT=" + amount + " ID=7 CCNUM=4111111111111111 CCMEXP=12 CCYEXP=99");
        EXPECT_EQ(run.result, 0) << amount;
        EXPECT_EQ(Var(store, "i_error"), "3420") << amount;
    }
    EXPECT_EQ(got("cyber"), "");
}

// Unlike a refused tag, which gives result 0 and error 3420, a failed connection gives result 1, a
// failure word and error 2400.
TEST_F(CyberCash, TransportFailureIsAHardFailureWithTheSocketError) {
    Store store;
    TagRun run = RunTag(PayTag, store, tag(ClosedLoopbackPort()));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.output, "Failure-Hard");
    EXPECT_EQ(Var(store, "i_error"), "2400");
    EXPECT_FALSE(IsBlock(store, "i_pay_MStatus"));
}

TEST_F(CyberCash, EndpointFromStoreAndEngineSettings) {
    auto peer = cyber("HTTP/1.0 200 OK\n\nMStatus=success");
    ASSERT_TRUE(peer->ready());
    const std::string card = " AMOUNT=1 ID=7 CCNUM=4111 CCMEXP=1 CCYEXP=2";
    {
        // With no endpoint in the tag, the store or the engine settings, the tag is refused before
        // any connection.
        Store store;
        TagRun run = RunTag(PayTag, store, "ipay" + card);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(Var(store, "i_error"), "3420");
        EXPECT_FALSE(gotAny("cyber"));
    }
    Change([&](EngineSettings& s) {
        s.creditHost = "127.0.0.1";
        s.creditPort = "1";
        s.creditSecret = "wide";
    });
    setContext("shop", "CyberCash", "CreditPort", std::to_string(peer->port()));
    // Kept sealed in the store's settings.
    setContext("shop", "CyberCash", "CreditSecret", talvern::ProtectSecret("mine"));
    Store store;
    EXPECT_EQ(RunTag(PayTag, store, "ipay STORE=shop" + card).output, "Success");
    EXPECT_EQ(got("cyber").rfind("POST /mine/", 0), 0u);
    EXPECT_EQ(RunTag(PayTag, store, "ipay STORE=shop SECRET=tag" + card).output, "Success");
    // The second connection's record shows the tag's secret replacing the store's, while the port
    // still comes from the store.
    EXPECT_EQ(got("cyber", 2).rfind("POST /tag/", 0), 0u);
    // The tag's PORT wins over the store's.
    EXPECT_EQ(RunTag(PayTag, store, "ipay STORE=shop PORT=1" + card).output, "Failure-Hard");
    // A secret that would split the request line is refused unsent.
    EXPECT_EQ(RunTag(PayTag, store, "ipay STORE=shop SECRET=\"a b\"" + card).result, 0);
    // The PORT=1 run before this used the same store and failed in transport, so 3420 here belongs
    // to the refused secret.
    EXPECT_EQ(Var(store, "i_error"), "3420");
    // Two requests reached the server; a third record would mean that one of the last two tags got
    // through.
    EXPECT_FALSE(std::filesystem::exists(dir.file("cyber.3")));
}

}  // namespace
}  // namespace vexil::net
