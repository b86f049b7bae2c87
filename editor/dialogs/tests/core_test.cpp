#include "net_errors.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

using namespace pennwick;

TEST(SocketErrors, SystemErrorsMapToTheirNumbersAndTexts) {
    const struct {
        int error;
        bool lookup;
        const char* text;
    } cases[] = {
        {ECONNREFUSED, false, "[10061] Connection refused"},
        {ETIMEDOUT, false, "[10060] Connection timed out"},
        {ECONNRESET, false, "[10054] Connection reset by peer"},
        {ENETUNREACH, false, "[10051] Network is unreachable"},
        {EHOSTUNREACH, false, "[10065] No Route to Host"},
        {EAI_NONAME, true, "[11001] Host not found"},
        {EAI_AGAIN, true, "[11002] Non-Authoritative Host not found"},
        {EAI_FAIL, true, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
        {EAI_NODATA, true, "[11004] Valid name, no data record of requested type"},
    };
    for (const auto& c : cases) {
        const int code = c.lookup ? SocketErrorFromLookup(c.error) : SocketErrorFromErrno(c.error);
        EXPECT_EQ(SocketErrorText(code), c.text) << c.error;
    }
    EXPECT_EQ(SocketErrorText(57007), "Invalid URL");
    EXPECT_EQ(SocketErrorText(57013), "Reply too large");
    EXPECT_EQ(SocketErrorText(12345), "Error #12345");
}
