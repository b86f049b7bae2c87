// What the logs may never hold: secret attribute values and card numbers.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/block.h"
#include "engine/core/errors.h"
#include "engine/core/isapi_ecb.h"
#include "engine/core/logs.h"
#include "engine/core/settings.h"
#include "engine/core/tests/support.h"

namespace vexil {
namespace {

// Two rules are at work: a value is hidden whole because of its attribute's name, and a
// free-standing card number keeps its last four digits. Under the Luhn check 4111111111111111 sums
// to 30, a multiple of 10, and is masked, while the same number ending in 2 sums to 31 and stays.
// 4999888877776666 sums to 107, so it is its name CCNUM that hides it.
TEST(HideSecrets, SecretValuesAndCardNumbers) {
    // The text handed to the filter and the exact text it has to give back; quotes, blanks and
    // separators around a value are kept.
    struct Case {
        const char* text;
        const char* logged;
    } const cases[] = {
        {"ipay CCNUM=4999888877776666 CCMEXP=12 CCYEXP=2030 CVV=123 SECRET=merchsecret AMOUNT=5",
         "ipay CCNUM=(hidden) CCMEXP=(hidden) CCYEXP=(hidden) CVV=(hidden) SECRET=(hidden) AMOUNT=5"},
        {"iFTP HOST=h USER=u PWORD=\"p w\" OP=get", "iFTP HOST=h USER=u PWORD=\"(hidden)\" OP=get"},
        {"x password = 'a>b' pword==`q` ccnum=\"\"", "x password = '(hidden)' pword==`(hidden)` ccnum=\"\""},
        {"iSQL LOGIN=sa/topsecret SQL=\"select 1\"", "iSQL LOGIN=sa/(hidden) SQL=\"select 1\""},
        {"iSQL LOGIN=\"sa/top secret\"", "iSQL LOGIN=\"sa/(hidden)\""},
        {"iSQL LOGIN=sa", "iSQL LOGIN=sa"},
        // Names that only end or start like a secret one, and a name without a value.
        {"MYSECRET=x SECRETS=y PWORD", "MYSECRET=x SECRETS=y PWORD"},
        {"card 4111111111111111 or 4111-1111-1111-1111 or 4111 1111 1111 1111.",
         "card ************1111 or ****-****-****-1111 or **** **** **** 1111."},
        // Digit runs that fail the card check, or are too short, or stand in a word, stay.
        {"id 4111111111111112, stamp 1234567890, k4111111111111111",
         "id 4111111111111112, stamp 1234567890, k4111111111111111"},
        {"url ?n=1&PWORD=abc&x=2", "url ?n=1&PWORD=(hidden)&x=2"},
        {"open quote SECRET=\"abc", "open quote SECRET=\"(hidden)"},
    };
    for (const Case& c : cases) EXPECT_EQ(HideSecrets(c.text), c.logged) << c.text;
    // Checked before the name is marked, to show that it is the mark below which makes CRED
    // secret.
    EXPECT_EQ(HideSecrets("CRED=abc"), "CRED=abc");
    MarkSecretAttribute("CRED");
    EXPECT_EQ(HideSecrets("ldap CRED=abc"), "ldap CRED=(hidden)");
    // Marked in capitals and asked for in small letters: the name is matched without regard to
    // case.
    EXPECT_TRUE(IsSecretAttribute("cred"));
}

// Every log writes through the same filter.
TEST(HideSecrets, EveryLog) {
    // Declared outside the inner block so that the folder is still there when the files are read
    // back after the settings scope has ended.
    test::TempDir dir;
    {
        test::ScopedSettings s([&](EngineSettings& e) {
            e.diaglog = true;
            e.diaglogpath = dir.file("diag.log");
            e.errorLog = true;
            e.errorLogPath = dir.file("error.log");
        });
        SetBootLogPath(dir.file("Vexil.log"));
        // Holds one of each kind: a secret by attribute name, a second one next to it, and a card
        // number with no name.
        const std::string line = "ipay CCNUM=4999888877776666 SECRET=merchsecret card 4111111111111111";
        ErrorLogLine(line.c_str(), true);
        DiagLog(line.c_str(), true);
        DiagLogPlain(line.c_str(), true);
        BootLog(line.c_str(), true);
        SetBootLogPath("");
    }
    // Four log calls share three files, and each file is checked both for the masked text and for
    // the absence of the raw values.
    for (const char* name : {"diag.log", "error.log", "Vexil.log"}) {
        std::string log = test::ReadFile(dir.file(name));
        EXPECT_NE(log.find("CCNUM=(hidden) SECRET=(hidden) card ************1111"), std::string::npos)
            << name;
        EXPECT_EQ(log.find("merchsecret"), std::string::npos) << name;
        // Looks for the tail of the number, so a mask that covered just its front would be caught
        // too.
        EXPECT_EQ(log.find("7776666"), std::string::npos) << name;
    }
}

TEST(HideSecrets, TheIsapiLogField) {
    test::Store store;
    block_add(store, "i_path", "/p.vx");
    block_add(store, "i_sqlerrortext", " PWORD=pw card 4111111111111111");
    // Starts zeroed and is linked into the server block by address, so it has to outlive both
    // calls that write its log field.
    isapi::EXTENSION_CONTROL_BLOCK ecb{};
    ServerBlock server{};
    server.ecb = &ecb;
    SetIsapiLogData(store, 350, &server);
    // The field is built from path, status and error text. This error text starts with a blank and
    // the later one does not, yet both results have a single blank after 350.
    EXPECT_STREQ(ecb.lpszLogData, "/p.vx 350 PWORD=(hidden) card ************1111");
    // An ordinary error text passes through unchanged, which shows that the filter does not eat
    // plain words.
    block_revise(store, "i_sqlerrortext", "No datasource name given and no DSN setting.");
    SetIsapiLogData(store, 350, &server);
    EXPECT_STREQ(ecb.lpszLogData, "/p.vx 350 No datasource name given and no DSN setting.");
}

}  // namespace
}  // namespace vexil
