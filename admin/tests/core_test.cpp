// The administration program's core against a temporary store holding the
// server's default tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "admin/core/cascade.h"
#include "admin/core/pages.h"
#include "admin/core/reglayer.h"
#include "admin/core/startup.h"
#include "admin/tests/test_store.h"

using namespace pelgrant;
using namespace winreg;
using pelgrant_test::Store;

namespace {

// Puts the program's name in front, so the words of a case stand where argv[1] and later would
// stand and parseOptions can treat the vector as a whole argv.
std::vector<std::string> Argv(std::initializer_list<const char*> words) {
    std::vector<std::string> v{"pelgrant"};
    v.insert(v.end(), words.begin(), words.end());
    return v;
}

// Parses each row from a clean state and compares both the verdict and the exact text. Some rows
// hold more than one oddity and so fix which one is reported: "stray" before "-x" names "stray",
// and after "--" the word "-x" is an argument, not an option. The "Bad option combination." rows
// show that -n goes with none of -a, -p, -i and -r, and -a not with -p, while -a with -i and -r
// with -i pass.
TEST(Options, MessagesAndCombinations) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* message;  // null: accepted
    } cases[] = {
        {{"-x"}, "Unknown command line option: \"x\"\n"},
        {{"-z", "-:"}, "Unknown command line option: \":\"\n"},
        {{"-i"}, "Command line option requires an argument: \"i\"\n"},
        {{"-z", "-r"}, "Command line option requires an argument: \"r\"\n"},
        {{"-a", "/x", "-n"}, "Bad option combination."},
        {{"-p", "/x", "-n"}, "Bad option combination."},
        {{"-a", "/x", "-p", "/y"}, "Bad option combination."},
        {{"-n", "-i", "host"}, "Bad option combination."},
        {{"-n", "-r", "peer"}, "Bad option combination."},
        {{"-a", "/x", "-i", "host"}, nullptr},
        {{"-r", "peer", "-i", "host"}, nullptr},
        {{"-zd", "-rpeer"}, nullptr},
        {{"-n"}, nullptr},
        {{"--"}, nullptr},
        {{"-z", "--"}, nullptr},
        // The program takes no argument but its options': a machine is named after -r.
        {{"peer"}, "Unexpected command line argument: \"peer\""},
        {{"-z", "peer"}, "Unexpected command line argument: \"peer\""},
        {{"-r", "peer", "other"}, "Unexpected command line argument: \"other\""},
        {{"stray", "-x"}, "Unexpected command line argument: \"stray\""},
        {{"--", "-x"}, "Unexpected command line argument: \"-x\""},
        {{"-d", ""}, "Unexpected command line argument: \"\""},
    };
    for (const auto& c : cases) {
        // Fresh for each row: a start path or machine kept from the row before would turn an
        // accepted combination into a bad one.
        Options o;
        std::string message;
        bool ok = parseOptions(Argv(c.args), o, message);
        // Only a label for the failure output. Each row has at least one word, so reading the
        // first one is valid.
        std::string line = *c.args.begin();
        EXPECT_EQ(c.message == nullptr, ok) << line << " " << message;
        if (c.message) {
            EXPECT_EQ(c.message, message) << line;
        }
    }
}

// Covers the spellings an option may take: "-zd" is two flags in one word, "-rpeer" carries its
// argument attached, and "-a" takes the next word. The start path is unescaped on the way, so
// "%20" arrives as a blank, while the identity host keeps the case it was typed in.
TEST(Options, ArgumentsAndEffects) {
    Options o;
    std::string message;
    ASSERT_TRUE(parseOptions(Argv({"-zd", "-rpeer", "-a", "/secure%20area", "-i", "Host"}), o, message));
    EXPECT_TRUE(o.noSound);
    EXPECT_TRUE(o.debug);
    EXPECT_TRUE(o.remote);
    EXPECT_EQ("peer", o.machine);
    EXPECT_EQ(Options::Start::access, o.start);
    EXPECT_EQ("/secure area", o.startPath);
    EXPECT_EQ("Host", *o.identityHost);

    // "-r -" asks for the machine: the "-" is the option's argument.
    Options asks;
    // Here "-" follows an option that needs an argument, so it is consumed as the machine's text.
    // The next parse gives the same word where an option is expected and gets the other meaning.
    ASSERT_TRUE(parseOptions(Argv({"-r", "-"}), asks, message));
    EXPECT_EQ("-", asks.machine);
    // A lone "-" where an option would begin ends the program, without a message.
    Options lone;
    EXPECT_FALSE(parseOptions(Argv({"-"}), lone, message));
    // False with an empty message is the quiet end; in the table of the test above, false comes
    // with a text to show.
    EXPECT_EQ("", message);
}

// An escape counts only as "%" with two hex digits after it; anything else is copied as it stands
// and the scan goes on, so "/%g1%41" becomes "/%g1A". It is a single pass: in "/%2541" the "%25"
// gives "%", and the "41" behind it is not read again as part of an escape. "%00" is left as text,
// so no NUL gets into the path.
TEST(Options, UnescapeUrlPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/secure%20area", "/secure area"},
        {"/a%", "/a%"},
        {"/a%4", "/a%4"},
        {"/%2541", "/%41"},
        {"/%4a%4A", "/JJ"},
        {"/%zz", "/%zz"},
        {"/a%00b", "/a%00b"},
        {"/%g1%41", "/%g1A"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(out, UnescapeUrlPath(in)) << in;
}

// The low 31 bits count up and wrap to 0; the top bit is set from `reset` alone and is not carried
// over from the stored number. So 0x80000005 gives 6 without reset and 0x80000006 with it, and
// 0x7FFFFFFF gives 0 or 0x80000000.
TEST(Reload, NextRevNumber) {
    struct Case {
        std::uint32_t stored;
        bool reset;
        std::uint32_t next;
    } cases[] = {
        {0, false, 1},           {0, true, 0x80000001u},
        {0x7FFFFFFFu, false, 0}, {0x7FFFFFFFu, true, 0x80000000u},
        {0x80000005u, false, 6}, {0x80000005u, true, 0x80000006u},
        {0xFFFFFFFFu, false, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.next, nextRevNumber(c.stored, c.reset)) << std::hex << c.stored;
}

// The counter is read as a REG_DWORD but goes back as REG_BINARY, so a store holding the other
// type is converted by its first reload: 41 becomes 42 and the type changes with it.
TEST(Reload, DwordComesBackBinary) {
    Store s;
    s.setNumber(s.root(), "RevNumber", 41, REG_DWORD);
    signalReload(s.root(), false);
    DWORD type = 0;
    EXPECT_EQ(42u, s.number(s.root(), "RevNumber", &type));
    EXPECT_EQ(REG_BINARY, type);
}

// Sets values just inside and just outside what the readers accept, then checks the text of each
// failure. A value of the wrong type gets its own wording; one that is missing or too long gets
// the plain "Failed to read value".
TEST(Layer, ReadsAndTheirFailures) {
    Store s;
    const BYTE five[5] = {1, 2, 3, 4, 5};
    RegSetValueEx(s.root(), "Five", 0, REG_BINARY, five, 5);
    // Takes only the first two bytes, 1 and 2, of the same array.
    RegSetValueEx(s.root(), "Two", 0, REG_BINARY, five, 2);
    std::string longText(256, 'x');
    auto setText = [&](const char* name, const std::string& text) {
        // The size includes the closing NUL: "Max" is stored as 256 bytes and still reads, "Long"
        // as 257 bytes and fails.
        RegSetValueEx(s.root(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1));
    };
    setText("Long", longText);
    setText("Max", std::string(255, 'y'));
    s.setNumber(s.root(), "Dword", 0x01020304, REG_DWORD);

    EXPECT_EQ(0x01020304u, ReadDwordOrThrow(s.root(), "Dword"));
    // A binary value shorter than four bytes is read low byte first with the rest zero: 1, 2 gives
    // 0x0201. Five bytes are refused below.
    EXPECT_EQ(0x0201u, ReadDwordOrThrow(s.root(), "Two"));
    EXPECT_EQ(std::string(255, 'y'), ReadStringOrThrow(s.root(), "Max"));

    // Each call is stored and run in the loop further down, with `s` captured by reference, so the
    // store must stay alive until then. The text names the key or value as it was passed, not its
    // full path. "Access" has keys below it, and its delete is expected to fail rather than take
    // them along; the 300 character name is over the registry's limit of 255 for one key name.
    const std::pair<std::function<void()>, std::string> failures[] = {
        {[&] { ReadDwordOrThrow(s.root(), "ServerRoot"); },
         "Failed to read value (wrong data type) ServerRoot"},
        {[&] { ReadStringOrThrow(s.root(), "TCP Port"); }, "Failed to read value (wrong data type) TCP Port"},
        {[&] { ReadDwordOrThrow(s.root(), "Five"); }, "Failed to read value Five"},
        {[&] { ReadStringOrThrow(s.root(), "Long"); }, "Failed to read value Long"},
        {[&] { ReadDwordOrThrow(s.root(), "Nothing"); }, "Failed to read value Nothing"},
        {[&] { OpenKeyOrThrow(s.root(), "NoSuch\\Key"); }, "Failed to open key NoSuch\\Key"},
        {[&] { DeleteKeyOrThrow(s.root(), "Access"); }, "Failed to delete key Access"},
        {[&] { DeleteValueOrThrow(s.root(), "Nothing"); }, "Failed to delete value Nothing"},
        {[&] { CreateKeyOrThrow(s.root(), "Logs\\" + std::string(300, 'k')); },
         "Failed to create key Logs\\" + std::string(300, 'k')},
    };
    for (const auto& [call, text] : failures) {
        // ADD_FAILURE lets the remaining rows run when one call does not throw, where FAIL would
        // leave the test at the first.
        try {
            call();
            ADD_FAILURE() << "no failure: " << text;
        } catch (const RegError& e) {
            EXPECT_EQ(text, e.text());
        }
    }
}

// The low byte comes first: 0x11223344 is stored as 44 33 22 11, so b[0] is 0x44 and b[3] is 0x11.
// The buffer is larger than four bytes so that a longer value would show up in `size` instead of
// as a failed query.
TEST(Layer, NumbersAreWrittenAsFourBinaryBytes) {
    Store s;
    WriteBinaryOrThrow(s.root(), "N", 0x11223344);
    BYTE b[8] = {};
    DWORD size = sizeof b, type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueEx(s.root(), "N", nullptr, &type, b, &size));
    EXPECT_EQ(REG_BINARY, type);
    ASSERT_EQ(4u, size);
    EXPECT_EQ(0x44, b[0]);
    EXPECT_EQ(0x11, b[3]);
}

// An empty text is replaced by a placeholder, so an error box is not blank, and a long one is cut
// to 255 characters.
TEST(Layer, StrErrorText) {
    EXPECT_EQ("?? no message ??", StrError("").text());
    EXPECT_EQ(255u, StrError(std::string(300, 'a')).text().size());
}

// Loads the identities' prefixes from the values of MultiHome\URLPrefix and splits paths by them.
// Two identities share "/a" here, and the loaded list holds it once. The list belongs to the
// process, not to the store, which is why the test ends by clearing it.
TEST(Layer, UrlPrefixes) {
    Store s;
    Key prefixes;
    ASSERT_EQ(ERROR_SUCCESS, prefixes.create(s.root(), "MultiHome\\URLPrefix"));
    prefixes.setString("10.0.0.1", "/a");
    prefixes.setString("V_00000001", "/a");
    prefixes.setString("V_00000002", "/b");
    LoadUrlPrefixes(s.root());
    EXPECT_EQ((std::vector<std::string>{"/a", "/b"}), UrlPrefixes());

    // A prefix matches whole path segments and in its exact case: "/ab/x" and "/A/x" are not under
    // "/a". `name` comes without its slash, while `rest` keeps one and is "/" when nothing follows
    // the prefix. `root` is also true for a plain "/", which has no prefix.
    struct Case {
        const char* path;
        bool has;
        const char* name;
        const char* rest;
        bool root;
    } cases[] = {
        {"/a/x.html", true, "a", "/x.html", false},
        {"/a", true, "a", "/", true},
        {"/ab/x", false, "", "/ab/x", false},
        {"/a/", true, "a", "/", true},
        {"/", false, "", "/", true},
        {"/A/x", false, "", "/A/x", false},
    };
    for (const auto& c : cases) {
        std::string name, rest;
        EXPECT_EQ(c.has, SplitUrlPrefix(c.path, name, rest)) << c.path;
        EXPECT_EQ(c.name, name) << c.path;
        EXPECT_EQ(c.rest, rest) << c.path;
        EXPECT_EQ(c.has, HasUrlPrefix(c.path)) << c.path;
        EXPECT_EQ(c.root, IsUrlPrefixRoot(c.path)) << c.path;
    }
    // Later tests in this process ask the same list, so prefixes left loaded would change what
    // they see.
    ClearUrlPrefixes();
    EXPECT_FALSE(HasUrlPrefix("/a/x"));
}

// The host is looked up among the values of HostName without regard to case, and the name of the
// value found is the link to URLPrefix, where the same name gives the prefix. The whole host has
// to match: "shop.example" is only the start of one and finds nothing.
TEST(Startup, IdentityHostMatchesWithoutCase) {
    Store s;
    Key hosts, prefixes;
    ASSERT_EQ(ERROR_SUCCESS, hosts.create(s.root(), "MultiHome\\HostName"));
    ASSERT_EQ(ERROR_SUCCESS, prefixes.create(s.root(), "MultiHome\\URLPrefix"));
    hosts.setString("10.0.0.1", "www.example.org");
    hosts.setString("V_00000001", "Shop.Example.Org");
    prefixes.setString("V_00000001", "/shop");
    std::string name, prefix;
    ASSERT_TRUE(findIdentity(s.root(), "shop.example.ORG", name, prefix));
    EXPECT_EQ("V_00000001", name);
    EXPECT_EQ("/shop", prefix);
    EXPECT_FALSE(findIdentity(s.root(), "shop.example", name, prefix));
}

// The first load finds no profile and gives the defaults, flags 0 and 30 for maxTrustedEnumIP. The
// second load, into a new object, shows that the changed flag came from the store and not from
// memory. An empty string from loadProfile means success.
TEST(Startup, ProfileIsMadeAndKept) {
    Store s;
    Profile p;
    ASSERT_EQ("", loadProfile(p));
    EXPECT_EQ(0u, p.flags);
    EXPECT_EQ(30u, p.maxTrustedEnumIP);
    p.flags |= kFlagNoExitConfirm;
    saveProfile(p);
    Profile again;
    ASSERT_EQ("", loadProfile(again));
    EXPECT_EQ(kFlagNoExitConfirm, again.flags);
}

// Gives a model filled from the store as it is now. Changes to the model stay in memory until
// write(), so one store can serve many rows that only call check().
ServerModel Loaded(const Store& s, bool remote = false) {
    ServerModel m;
    m.load(s.root(), remote);
    return m;
}

// Fixes the bounds and the order of the checks. The ends are inclusive: 80, 443, 10, 600 and 1024
// pass, and 79, 442, 9, 601 and 0 do not. With port 79 and a send timeout of 700 in one row, Send
// is the one reported, so the ports' "probably wrong" check comes later. Text with a letter or a
// sign, or a number as long as 99999999999, gets the "positive integer" message.
TEST(ServerPage, Checks) {
    Store s;
    struct Case {
        const char *normal, *ssl, *recv, *send, *connects;
        const char* message;  // null: passes
        const char* field;
    } cases[] = {
        {"8080", "8443", "60", "60", "64", nullptr, ""},
        {"79", "8443", "60", "700", "64", "Send timeout over 600 sec. is not a good idea.", "Send"},
        {"8080", "442", "60", "60", "64", "Port number below 443 is probably wrong.", "SSL Port"},
        {"8080", "65536", "60", "60", "64", "Port number must be less than 65536.", "Normal Port"},
        {"65536", "8443", "60", "60", "64", "Port number must be less than 65536.", "Normal Port"},
        {"79", "8443", "60", "60", "64", "Port number below 80 is probably wrong.", "Normal Port"},
        {"8080", "8443", "9", "60", "64", "Receive timeout below 10 sec. is not a good idea.", "Recv"},
        {"8080", "8443", "601", "60", "64", "Receive timeout over 600 sec. is not a good idea.", "Recv"},
        {"8080", "8443", "60", "9", "64", "Send timeout below 10 sec. is not a good idea.", "Send"},
        {"80", "443", "10", "600", "1024", nullptr, ""},
        {"8080", "8443", "60", "60", "0", "Please enter an integer between 1 and 1024.",
         "Max Simultaneous Connects"},
        {"8080", "8443", "60", "60", "2000", "Please enter an integer between 1 and 1024.",
         "Max Simultaneous Connects"},
        {"80a", "8443", "60", "60", "64", "Please enter a positive integer.", "Normal Port"},
        {"8080", "-1", "60", "60", "64", "Please enter a positive integer.", "SSL Port"},
        {"8080", "8443", "99999999999", "60", "64", "Please enter a positive integer.", "Recv"},
    };
    for (const auto& c : cases) {
        ServerModel m = Loaded(s);
        m.normalPort = c.normal;
        m.sslPort = c.ssl;
        m.recv = c.recv;
        m.send = c.send;
        m.maxConnects = c.connects;
        auto failure = m.check();
        std::string what =
            std::string(c.normal) + "/" + c.ssl + "/" + c.recv + "/" + c.send + "/" + c.connects;
        // ASSERT, because the lines below read c.message whenever there is a failure, and for an
        // accepted row it is null.
        ASSERT_EQ(c.message != nullptr, failure.has_value()) << what;
        if (failure) {
            EXPECT_EQ(c.message, failure->message) << what;
            EXPECT_EQ(c.field, failure->field) << what;
        }
    }
    // 256 characters is one kind of failure the table cannot express, as its rows hold no
    // directory.
    ServerModel longRoot = Loaded(s);
    longRoot.workingDir.assign(256, 'x');
    ASSERT_TRUE(longRoot.check());
    EXPECT_EQ("Working Dir", longRoot.check()->field);
}

// Any stored number but 0 shows the box as on, and writing normalizes it: on is stored as 3 and
// off as 0. So a 7 becomes 3 even when the operator leaves the box alone. The second half follows
// the run mode through a store without it, with a listed mode and with an unlisted one.
TEST(ServerPage, WritesKeepAliveAndRunMode) {
    struct Case {
        std::uint32_t stored;
        bool on;
        std::uint32_t written;
    } cases[] = {{7, false, 0}, {7, true, 3}, {0, true, 3}, {1, false, 0}};
    for (const auto& c : cases) {
        // A store for each row, since write() of the row before would have changed KeepAlive.
        Store s;
        s.setNumber(s.root(), "KeepAlive", c.stored);
        ServerModel m = Loaded(s);
        EXPECT_EQ(c.stored != 0, m.keepAlive);
        m.keepAlive = c.on;
        EXPECT_FALSE(m.write(s.root()));
        EXPECT_EQ(c.written, s.number(s.root(), "KeepAlive")) << c.stored << c.on;
    }

    Store s;
    // Without ServiceMode the first mode is shown; a mode without an entry is kept.
    ServerModel m = Loaded(s);
    EXPECT_EQ(runModeIndex(0), m.runMode);
    // The model holds the position in the list, not the stored number; runModeIndex() turns mode 4
    // into that position, and write() turns it back into 4.
    m.runMode = runModeIndex(4);
    m.write(s.root());
    EXPECT_EQ(4u, s.number(s.root(), "ServiceMode"));
    s.setNumber(s.root(), "ServiceMode", 9);
    m = Loaded(s);
    // Mode 9 has no entry, so the model holds -1, and write() then leaves the stored 9 untouched
    // instead of replacing it by some listed mode.
    EXPECT_EQ(-1, m.runMode);
    m.write(s.root());
    EXPECT_EQ(9u, s.number(s.root(), "ServiceMode"));
}

// For a remote store the normal port and the run mode stay as stored, whatever the model holds:
// 9090 is dropped and 8080 remains, while the SSL port is written. write() returns true here, with
// portsChanged set, and clears the flag; in the test above it returns false with the flag
// untouched.
TEST(ServerPage, RemoteKeepsPortAndRunMode) {
    Store s;
    s.setNumber(s.root(), "ServiceMode", 3);
    ServerModel m = Loaded(s, true);
    m.normalPort = "9090";
    m.sslPort = "9443";
    m.runMode = runModeIndex(1);
    m.portsChanged = true;
    EXPECT_TRUE(m.write(s.root()));
    EXPECT_EQ(8080u, s.number(s.root(), "TCP Port"));
    EXPECT_EQ(9443u, s.number(s.root(), "SSL Port"));
    EXPECT_EQ(3u, s.number(s.root(), "ServiceMode"));
    EXPECT_FALSE(m.portsChanged);
}

// Every value the pages leave in the server's keys is one the server reads,
// of the type its row gives, so a page cannot drift from the server's table.
TEST(ServerPage, PagesWriteOnlyTheServersRows) {
    Store s;
    ServerModel server = Loaded(s);
    server.runMode = runModeIndex(3);
    server.write(s.root());
    LoggingModel logging;
    logging.load(s.root());
    logging.write(s.root());
    // Puts RevNumber, as signalReload() leaves it, among the values checked below.
    signalReload(s.root(), true);
    // The empty string is the table's name for the server's own key, and "Logs" the one for its
    // subkey.
    for (const auto& [key, h] : {std::pair<const char*, HKEY>{"", s.root()}, {"Logs", s.logs()}}) {
        for (const std::string& name : valueNames(h)) {
            DWORD type = REG_NONE;
            // Only the type is asked for, so no buffer is given.
            ASSERT_EQ(ERROR_SUCCESS, RegQueryValueEx(h, name.c_str(), nullptr, &type, nullptr, nullptr));
            const servertree::Value* row = servertree::find(key, name);
            ASSERT_NE(nullptr, row) << "\"" << name << "\" in \"" << key << "\"";
            // Anything but REG_SZ is held to be a number, which takes in REG_DWORD from the
            // default tree as well as the REG_BINARY that the pages write.
            EXPECT_EQ(type == REG_SZ ? servertree::Type::Text : servertree::Type::Number, row->type) << name;
        }
    }
}

// The field counts Kbytes, from 32 to 1048576 inclusive, with blank meaning no cycling by size.
// Numbers follow C notation: "0x20" and "040" are both 32. A blank in front is skipped, one behind
// is an illegal character.
TEST(LoggingPage, CycleSize) {
    const char* illegal =
        "Cycle size field contains illegal characters. This field must contain only decimal or \"0x\" format "
        "hex "
        "numbers, or blank to disable timed auto-cycle";
    const char* small = "Cycle size must be greater than 32 Kbytes";
    const char* large = "Cycle size must be less than 1 gigabyte";
    // The number is taken from the front of the text and its size is checked before what follows
    // it. So "12abc" reads as 12 and is too small, "64abc" passes the size and then fails on the
    // letters, "abc" reads as 0, and "089" stops at the 8, which is no octal digit, and is 0 as
    // well.
    struct Case {
        const char* text;
        const char* message;
        std::uint32_t size;
    } cases[] = {
        {"", nullptr, 0},
        {"31", small, 0},
        {"32", nullptr, 32},
        {"1048576", nullptr, 1048576},
        {"1048577", large, 0},
        {"0x20", nullptr, 32},
        {"0X100000", nullptr, 0x100000},
        {"040", nullptr, 32},
        {"64abc", illegal, 0},
        {"12abc", small, 0},
        {"5x", small, 0},
        {"0x", small, 0},
        {"99999999999999999999", large, 0},
        {"abc", small, 0},
        {" 64", nullptr, 64},
        {"64 ", illegal, 0},
        {"089", small, 0},
        {"0100x", illegal, 0},
    };
    for (const auto& c : cases) {
        // Starts at a number that no row expects, so a blank field must really set it to 0 to
        // pass.
        std::uint32_t size = 7;
        auto message = cycleSizeError(c.text, size);
        ASSERT_EQ(c.message != nullptr, message.has_value()) << c.text;
        if (message) {
            EXPECT_EQ(c.message, *message) << c.text;
        } else {
            EXPECT_EQ(c.size, size) << c.text;
        }
    }
}

// Takes one set of values through load, edit and write. WinLogFormat is two things in one number:
// the low bits are the format and 0x10 is the query string box, so 0x11 loads as format 1 with the
// box on, and choosing format 2 writes 0x12.
TEST(LoggingPage, LoadsAndWrites) {
    Store s;
    s.setNumber(s.logs(), "WinLogFormat", 0x11);
    // The lowest bits do not reach the model: 0x8013 is stored, and 0x8010 is what load() keeps.
    s.setNumber(s.logs(), "TraceFlags", 0x10 | 0x8000 | 0x3);
    s.setNumber(s.logs(), "CycleSize", 0x20);
    s.setNumber(s.logs(), "CycleInterval", 25);
    LoggingModel m;
    m.load(s.root());
    EXPECT_EQ(1, m.format);
    EXPECT_TRUE(m.queryString);
    EXPECT_EQ(0x8010u, m.traceFlags);
    EXPECT_EQ("32", m.cycleSize);
    // 25 is shown as "Weekly" but kept as the number itself, and the write at the end stores 25
    // again.
    EXPECT_EQ(25, m.cycleInterval);
    EXPECT_EQ("Weekly", cycleIntervalText(m.cycleInterval));
    m.format = 2;
    m.dnsLookup = true;
    // Clears the trace flags only. dnsLookup was switched on just before, to show that it is not
    // taken for one of them.
    m.clearTracing();
    EXPECT_TRUE(m.dnsLookup);
    m.cycleSize = "";
    m.write(s.root());
    EXPECT_EQ(0x12u, s.number(s.logs(), "WinLogFormat"));
    EXPECT_EQ(0u, s.number(s.logs(), "TraceFlags"));
    EXPECT_EQ(0u, s.number(s.logs(), "CycleSize"));
    EXPECT_EQ(1u, s.number(s.logs(), "DNSRevLookup"));
    EXPECT_EQ(25u, s.number(s.logs(), "CycleInterval"));

    // A format without a button is kept, with the box's bit.
    s.setNumber(s.logs(), "WinLogFormat", 0x5);
    m.load(s.root());
    EXPECT_EQ(-1, m.format);
    m.queryString = true;
    m.write(s.root());
    // The unlisted 5 stays in the low bits and the box adds 0x10, which makes 0x15.
    EXPECT_EQ(0x15u, s.number(s.logs(), "WinLogFormat"));
}

// leave() checks the cycle size first and writes nothing when that fails; when it passes, it
// stores the DNS choice and leaves the other edits, such as the new transfer log name, in the
// model alone.
TEST(LoggingPage, LeavingWritesDnsOnly) {
    Store s;
    LoggingModel m;
    m.load(s.root());
    m.dnsLookup = true;
    m.transferLog = "other.log";
    m.cycleSize = "31";
    // Calling leave() twice is harmless to the test, as a refused call changes nothing; the DNS
    // value is still 0 afterwards.
    ASSERT_TRUE(m.leave(s.root()));
    EXPECT_EQ("Cycle at size", m.leave(s.root())->field);
    EXPECT_EQ(0u, s.number(s.logs(), "DNSRevLookup"));
    m.cycleSize = "32";
    EXPECT_FALSE(m.leave(s.root()));
    EXPECT_EQ(1u, s.number(s.logs(), "DNSRevLookup"));
    EXPECT_EQ("access.log", s.text(s.logs(), "TransferLog"));
}

// Without its key the page cannot load, and the error reaches the caller as a RegError instead of
// a model full of defaults.
TEST(LoggingPage, MissingLogsKey) {
    Store s;
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTree(s.root(), "Logs"));
    LoggingModel m;
    try {
        m.load(s.root());
        FAIL();
    } catch (const RegError& e) {
        EXPECT_EQ("Failed to open key Logs", e.text());
    }
}

}  // namespace

namespace {

using pelgrant::DeleteAccessForPrefix;

// The server's key as seen from HKEY_LOCAL_MACHINE. The cascades that take this root find the
// rules made with it, while other calls take s.root() and paths relative to it.
const std::string kTree = "SOFTWARE\\Falmer\\WebServer\\CurrentVersion\\";

// An access rule as the editors write it: *allow, *deny and one realm key.
void Rule(const char* area, const std::string& path, const std::string& realm,
          std::initializer_list<const char*> members = {}) {
    // The path is a single key name however many slashes it has, since only a backslash separates
    // registry keys: "/sales/docs" is not below "/sales".
    std::string key = kTree + "Access\\" + area + "\\" + path;
    Key k;
    // Makes the missing keys above it as well. An ASSERT in this helper returns from the helper
    // only, so the calling test goes on after a failure.
    ASSERT_EQ(ERROR_SUCCESS, k.create(HKEY_LOCAL_MACHINE, key + "\\" + realm));
    int n = 1;
    for (const char* m : members) {
        // Room for any int: at most 11 characters and the NUL. The names run "0001", "0002" and so
        // on in the order of `members`, which the tests rely on when they name the survivors.
        char name[12];
        std::snprintf(name, sizeof name, "%04d", n++);
        k.setString(name, m);
    }
    // Only a Basic rule gets the two class lists; a Publish rule has just its realm key.
    if (std::string(area) == "Basic") {
        Key allow, deny;
        ASSERT_EQ(ERROR_SUCCESS, allow.create(HKEY_LOCAL_MACHINE, key + "\\*allow"));
        allow.setString("0001", "all");
        ASSERT_EQ(ERROR_SUCCESS, deny.create(HKEY_LOCAL_MACHINE, key + "\\*deny"));
    }
}

// EXPECT and not ASSERT, because a fatal assertion can stand only in a function that returns void.
std::vector<std::string> Paths(const char* area) {
    Key k;
    EXPECT_EQ(ERROR_SUCCESS, k.open(HKEY_LOCAL_MACHINE, kTree + "Access\\" + area));
    return k.subkeys();
}

// Takes out the paths of the default tree, so that a test can compare just the ones it made. Names
// are compared exactly, case included.
std::vector<std::string> Without(std::vector<std::string> all, const std::vector<std::string>& defaults) {
    std::erase_if(all, [&](const std::string& p) {
        return std::find(defaults.begin(), defaults.end(), p) != defaults.end();
    });
    return all;
}

// Deleting a realm takes the paths under Basic and Publish that carry it, then its users and
// groups; rules of another realm stay in both areas. Three neighbouring paths are used because a
// loop that deletes while it counts through the subkeys would skip some of them.
TEST(Cascade, RealmWithThreePathsGoesEverywhere) {
    Store s;
    const auto before = Paths("Basic");
    Key users, group;
    ASSERT_EQ(ERROR_SUCCESS, users.create(HKEY_LOCAL_MACHINE, kTree + "Authentication\\Basic\\Staff\\Users"));
    users.setString("bob", "");
    ASSERT_EQ(ERROR_SUCCESS,
              group.create(HKEY_LOCAL_MACHINE, kTree + "Authentication\\Basic\\Staff\\Groups\\ops"));
    ASSERT_EQ(ERROR_SUCCESS,
              group.create(HKEY_LOCAL_MACHINE, kTree + "Authentication\\Basic\\Staff\\Groups\\dev"));
    // Closed first, so that the test itself holds no key open inside the tree that is about to be
    // deleted.
    users.close();
    group.close();
    for (const char* p : {"/a", "/b", "/c"}) Rule("Basic", p, "Staff", {"user bob"});
    Rule("Basic", "/d", "Other");
    Rule("Publish", "/up", "Staff");
    Rule("Publish", "/keep", "Other");
    pelgrant::DeleteRealmEverywhere(HKEY_LOCAL_MACHINE, "Staff");
    EXPECT_EQ((std::vector<std::string>{"/d"}), Without(Paths("Basic"), before));
    EXPECT_EQ((std::vector<std::string>{"/keep"}), Paths("Publish"));
    Key gone;
    EXPECT_NE(ERROR_SUCCESS, gone.open(HKEY_LOCAL_MACHINE, kTree + "Authentication\\Basic\\Staff"));
}

// One member may be listed several times in different case, and each of those entries goes: 0001,
// 0002 and 0004 here. The group's entry keeps its number 0003, as the delete does not close the
// gaps. The returned list is empty: /a still has a member, and the Publish path /up is not named
// although it lost its last one.
TEST(Cascade, MemberLosesEveryEntryEqualWithoutCase) {
    Store s;
    Rule("Basic", "/a", "Staff", {"user Bob", "user bob", "group ops", "user BOB"});
    Rule("Publish", "/up", "Staff", {"user Bob"});
    EXPECT_TRUE(pelgrant::DeleteAccessMember(HKEY_LOCAL_MACHINE, "Staff", "user Bob").empty());
    Key a, up;
    ASSERT_EQ(ERROR_SUCCESS, a.open(HKEY_LOCAL_MACHINE, kTree + "Access\\Basic\\/a\\Staff"));
    EXPECT_EQ((std::vector<std::string>{"0003"}), a.valueNames());
    ASSERT_EQ(ERROR_SUCCESS, up.open(HKEY_LOCAL_MACHINE, kTree + "Access\\Publish\\/up\\Staff"));
    EXPECT_TRUE(up.valueNames().empty());
}

// A prefix covers itself and what lies below it, in any case, but only at a segment boundary:
// "/SALES/x" goes and "/salesforce/docs" stays. Access rules and mappings are removed by two
// separate calls, the first from HKEY_LOCAL_MACHINE and the second from the server's key.
TEST(Cascade, PrefixTakesItsPathsAndMappingsInAnyCase) {
    Store s;
    const auto before = Paths("Basic");
    for (const char* p : {"/sales", "/sales/docs", "/SALES/x", "/salesforce/docs"}) Rule("Basic", p, "Staff");
    Rule("Publish", "/Sales/up", "Staff");
    Rule("Publish", "/salesforce", "Staff");
    Key doc, shell;
    ASSERT_EQ(ERROR_SUCCESS, doc.open(s.root(), "DocMap", KEY_ALL_ACCESS));
    doc.setString("/sales", "sales");
    doc.setString("/salesforce/docs", "sf");
    ASSERT_EQ(ERROR_SUCCESS, shell.open(s.root(), "ShellExeMap", KEY_ALL_ACCESS));
    // Taken before the two mappings are added, so equality at the end means that both of them are
    // gone. docBefore is taken after its two are added, and there exactly one, "/sales", has to be
    // missing.
    const auto shellBefore = shell.valueNames();
    shell.setString("/SALES/cgi-bin", "cgi");
    shell.setString("/Sales/cgi-bin2", "cgi");
    const auto docBefore = doc.valueNames();
    DeleteAccessForPrefix(HKEY_LOCAL_MACHINE, "/sales");
    pelgrant::DeleteMappingsForPrefix(s.root(), "/sales");
    EXPECT_EQ((std::vector<std::string>{"/salesforce/docs"}), Without(Paths("Basic"), before));
    EXPECT_EQ((std::vector<std::string>{"/salesforce"}), Paths("Publish"));
    auto names = doc.valueNames();
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "/sales"));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "/salesforce/docs"));
    EXPECT_EQ(docBefore.size() - 1, names.size());
    EXPECT_EQ(shellBefore, shell.valueNames());
}

// A path without its *deny key cannot be deleted whole, and that error stops the realm's delete
// too. The message names the key relative to the path.
TEST(Cascade, PathMissingItsDenyKeyStopsTheRealmDelete) {
    Store s;
    Key users, groups;
    ASSERT_EQ(ERROR_SUCCESS, users.create(HKEY_LOCAL_MACHINE, kTree + "Authentication\\Basic\\Staff\\Users"));
    ASSERT_EQ(ERROR_SUCCESS,
              groups.create(HKEY_LOCAL_MACHINE, kTree + "Authentication\\Basic\\Staff\\Groups"));
    users.close();
    groups.close();
    Rule("Basic", "/a", "Staff");
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTree(HKEY_LOCAL_MACHINE, (kTree + "Access\\Basic\\/a\\*deny").c_str()));
    try {
        pelgrant::DeleteRealmEverywhere(HKEY_LOCAL_MACHINE, "Staff");
        FAIL();
    } catch (const RegError& e) {
        EXPECT_EQ("Failed to delete key *deny", e.text());
    }
    // One batch: the realm is still there.
    Key kept;
    EXPECT_EQ(ERROR_SUCCESS, kept.open(HKEY_LOCAL_MACHINE, kTree + "Authentication\\Basic\\Staff\\Users"));
}

}  // namespace

#include "admin/core/users.h"
#include "platform/testsupport/run.h"

namespace {

// What perl's crypt gives for the password and setting: an outside check of the stored form.
std::string PerlCrypt(const std::string& password, const std::string& setting) {
    // The words go to perl as separate arguments, with no shell to quote them for.
    return talvern::test::Run({"perl", "-e", "print crypt($ARGV[0], $ARGV[1])", password, setting}, false)
        .out;
}

// A new realm comes with its user list and the groups Users and Administrators. The names refused
// are then checked against the list of realms, without regard to case, and against the native
// realm's name, which is passed apart because the list leaves it out.
TEST(UserStore, RealmsAreMadeWholeAndRefusedByName) {
    Store s;
    CreateRealm(s.root(), "Staff");
    for (const char* key : {"Users", "Groups\\Users", "Groups\\Administrators"}) {
        Key k;
        EXPECT_EQ(ERROR_SUCCESS, k.open(s.root(), std::string("Authentication\\Basic\\Staff\\") + key))
            << key;
    }
    Key nt;
    ASSERT_EQ(ERROR_SUCCESS, nt.create(s.root(), "Authentication\\Basic\\System Accounts"));
    // The native realm's key exists in the store at this point, but the name given as the second
    // argument is left out of the result.
    const auto realms = ListRealms(s.root(), "System Accounts");
    EXPECT_EQ((std::vector<std::string>{"Staff", "Web Server"}), realms);
    EXPECT_EQ("Web Server", DefaultRealm(s.root()));
    struct Case {
        const char* name;
        const char* refusal;  // null: accepted
    } cases[] = {
        {"staff", "That realm already exists."},
        {"system accounts", "That name is assigned to the NT native realm."},
        {"a\\b", "A name may have at most 62 characters and no \"\\\"."},
        {"Sales", nullptr},
    };
    for (const Case& c : cases) {
        auto r = NewRealmRefusal(c.name, realms, "System Accounts");
        EXPECT_EQ(c.refusal ? std::optional<std::string>(c.refusal) : std::nullopt, r) << c.name;
    }
    // 62 characters are the most a name may have. The last argument is the text to return for a
    // name already taken, here the users' one.
    EXPECT_TRUE(NewNameRefusal(std::string(63, 'x'), {}, kUserExists));
    EXPECT_FALSE(NewNameRefusal(std::string(62, 'x'), {}, kUserExists));
    EXPECT_EQ(kUserExists, NewNameRefusal("ALICE", {"alice"}, kUserExists));
}

// Follows stored passwords from creation through checking to clearing. An empty password is stored
// as an empty string and not as a hash of nothing, which OldPasswordMatches() then reads as "no
// old password to ask for".
TEST(UserStore, PasswordsAreSaltedYescryptThatCryptReads) {
    Store s;
    CreateUser(s.root(), "Web Server", "alice", "secret1");
    CreateUser(s.root(), "Web Server", "bob", "secret1");
    CreateUser(s.root(), "Web Server", "carol", "");
    const std::string alice = StoredPassword(s.root(), "Web Server", "alice");
    ASSERT_EQ(0u, alice.rfind("$y$", 0)) << alice;
    // crypt takes the method, the cost and the salt from the front of its setting, so the whole
    // stored string can be given as the setting and comes back unchanged when the password is
    // right.
    EXPECT_EQ(alice, PerlCrypt("secret1", alice));
    // Made in the same second, the two still differ.
    EXPECT_NE(alice, StoredPassword(s.root(), "Web Server", "bob"));
    EXPECT_EQ("", StoredPassword(s.root(), "Web Server", "carol"));
    EXPECT_TRUE(OldPasswordMatches(alice, "secret1"));
    EXPECT_FALSE(OldPasswordMatches(alice, "secret2"));
    // An empty stored string asks nothing; a DES string still reads; a failing one never matches.
    EXPECT_TRUE(OldPasswordMatches("", "anything"));
    // A setting of two plain characters is what makes crypt use the old DES form.
    EXPECT_TRUE(OldPasswordMatches(PerlCrypt("pw", "ab"), "pw"));
    // "*0" is what crypt returns in place of a hash when it fails; comparing the two strings
    // directly would have let it match itself.
    EXPECT_FALSE(OldPasswordMatches("*0", "*0"));
    // The whole password counts, not its first eight characters.
    const std::string longer = HashUserPassword("longpassword1");
    EXPECT_FALSE(OldPasswordMatches(longer, "longpassword2"));

    std::vector<std::string> memberOf, available;
    UserGroups(s.root(), "Web Server", "alice", memberOf, available);
    EXPECT_EQ((std::vector<std::string>{"Users"}), memberOf);
    EXPECT_EQ((std::vector<std::string>{"Administrators"}), available);
    // A new user starts in the group Users, and this call does not take it out: the next listing
    // still reports it there.
    RemoveFromGroup(s.root(), "Web Server", "Users", "alice");
    UserGroups(s.root(), "Web Server", "alice", memberOf, available);
    EXPECT_EQ((std::vector<std::string>{"Users"}), memberOf);
    SetPassword(s.root(), "Web Server", "alice", "");
    EXPECT_EQ("", StoredPassword(s.root(), "Web Server", "alice"));
}

// Gives name and text of each value, so a test can see the numbering as well as the members. Its
// key path starts at HKEY_LOCAL_MACHINE.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& key) {
    Key k;
    EXPECT_EQ(ERROR_SUCCESS, k.open(HKEY_LOCAL_MACHINE, key));
    return EntryValues(k.get());
}

// Deleting a user takes its entries out of the rules, its membership out of the groups and the
// user itself. A Basic path that loses its last member gets "group Administrators" in their place
// and is returned, so the caller can tell the operator. An emptied Publish path is neither filled
// nor returned.
TEST(UserStore, DeleteBobLeavesNoPathOpen) {
    Store s;
    CreateUser(s.root(), "Web Server", "Bob", "x");
    CreateGroup(s.root(), "Web Server", "editors");
    AddToGroup(s.root(), "Web Server", "editors", "Bob");
    // Removes the group that emptied paths fall back to, so that the delete has to make it again;
    // the open further down checks that it did.
    ASSERT_EQ(ERROR_SUCCESS,
              RegDeleteTree(s.root(), "Authentication\\Basic\\Web Server\\Groups\\Administrators"));
    // Both spellings of Bob go, but the group keeps this path from being emptied, so it is missing
    // from the result and its entry stays at 0003. Once the group is deleted below, this path
    // falls back as well.
    Rule("Basic", "/one", "Web Server", {"user Bob", "user bob", "group editors"});
    Rule("Basic", "/two", "Web Server", {"user Bob"});
    Rule("Publish", "/up", "Web Server", {"user BOB"});
    const auto emptied = DeleteUser(HKEY_LOCAL_MACHINE, s.root(), "Web Server", "Bob");
    EXPECT_EQ((std::vector<std::string>{"/two"}), emptied);
    using Values = std::vector<std::pair<std::string, std::string>>;
    const std::string basic = kTree + "Access\\Basic\\";
    EXPECT_EQ((Values{{"0003", "group editors"}}), Entries(basic + "/one\\Web Server"));
    EXPECT_EQ((Values{{"0001", "group Administrators"}}), Entries(basic + "/two\\Web Server"));
    EXPECT_EQ(Values{}, Entries(kTree + "Access\\Publish\\/up\\Web Server"));
    Key admins, editors;
    EXPECT_EQ(ERROR_SUCCESS,
              admins.open(s.root(), "Authentication\\Basic\\Web Server\\Groups\\Administrators"));
    ASSERT_EQ(ERROR_SUCCESS, editors.open(s.root(), "Authentication\\Basic\\Web Server\\Groups\\editors"));
    EXPECT_TRUE(editors.valueNames().empty());
    EXPECT_TRUE(RealmUsers(s.root(), "Web Server").empty());

    // The group goes the same way, from the last path that names it.
    EXPECT_EQ((std::vector<std::string>{"/one"}),
              DeleteGroup(HKEY_LOCAL_MACHINE, s.root(), "Web Server", "editors"));
    EXPECT_EQ((Values{{"0001", "group Administrators"}}), Entries(basic + "/one\\Web Server"));
}

}  // namespace

#include "admin/core/access.h"

namespace {

// Only the names of the values, under whichever root the test works from.
std::vector<std::string> Values(HKEY root, const std::string& key) {
    Key k;
    EXPECT_EQ(ERROR_SUCCESS, k.open(root, key));
    return k.valueNames();
}

// Takes one path from its creation through its member lists and options to its removal. PathKey()
// corrects the text it is given, "docs" to "/docs", and the key it returns is what each later call
// uses.
TEST(AccessPaths, NewPathAndItsNumberedLists) {
    Store s;
    std::string shown = "docs";
    const std::string key = PathKey(Area::basic, shown, false, {});
    EXPECT_EQ("/docs", shown);
    CreateAccessPath(s.root(), key, "Web Server");
    Key path;
    ASSERT_EQ(ERROR_SUCCESS, path.open(s.root(), "Access\\Basic\\/docs"));
    DWORD type = 0;
    EXPECT_EQ(1u, s.number(path.get(), "Order", &type));
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ(0u, s.number(path.get(), "Access Options"));
    // The opened key is a temporary that lives until the end of the whole expression, so its
    // handle is still valid while s.text() reads.
    EXPECT_EQ("all", s.text(OpenKeyOrThrow(path.get(), "*allow").get(), "0001"));
    EXPECT_TRUE(Values(path.get(), "*deny").empty());
    EXPECT_TRUE(Values(path.get(), "Web Server").empty());
    EXPECT_EQ("Web Server", PathRealm(s.root(), key));

    // Gaps left by a member delete: the next entry takes count + 1 upward.
    for (const char* item : {"alice", "bob", "[editors]"})
        AddListEntry(s.root(), key, "Web Server", item, {});
    DeleteValueOrThrow(OpenKeyOrThrow(s.root(), key + "\\Web Server").get(), "0002");
    // Two entries are left, so the first number tried is 0003; the editors have that one, and
    // carol gets 0004.
    AddListEntry(s.root(), key, "Web Server", "carol", {});
    EXPECT_EQ((std::vector<std::string>{"0001", "0003", "0004"}), Values(s.root(), key + "\\Web Server"));
    // A group is shown in brackets and stored with a word in front: "[editors]" is "group editors"
    // in the registry.
    EXPECT_EQ((std::vector<std::string>{"alice", "[editors]", "carol"}),
              FillEntryList(s.root(), key, "Web Server"));
    EXPECT_EQ("group editors", s.text(OpenKeyOrThrow(s.root(), key + "\\Web Server").get(), "0003"));
    // Writes the list anew from 0001, which closes the gaps that single deletes leave.
    RewriteListEntries(s.root(), key, "Web Server", {"alice", "carol"}, {});
    EXPECT_EQ((std::vector<std::string>{"0001", "0002"}), Values(s.root(), key + "\\Web Server"));

    // Options keep bits that no box shows.
    WriteBinaryOrThrow(path.get(), "Access Options", 0x400);
    // 0x3F is the mask of the bits that boxes stand for and 0x4 their new state. The stored 0x400
    // lies outside the mask, so the result is 0x404.
    WriteOptions(s.root(), Area::basic, key, 0x3F, 0x4);
    EXPECT_EQ(0x404u, s.number(path.get(), "Access Options"));
    path.close();
    DeletePath(s.root(), Area::basic, key, "Web Server");
    Key gone;
    EXPECT_NE(ERROR_SUCCESS, gone.open(s.root(), key));
}

// A class given by host name can be matched only when addresses are looked up, so adding one
// switches DNSRevLookup on and gives a notice; an address pattern does not. The word "all" is
// recognized in lower case alone, so "ALL" is treated as a host name.
TEST(AccessPaths, HostClassesSwitchDnsOn) {
    struct Case {
        const char* cls;
        bool dns;
    } cases[] = {{"*.sales", true}, {"192.168.*", false}, {"all", false}, {"ALL", true}};
    for (const Case& c : cases) {
        Store s;
        int notices = 0;
        EnableDnsForHostClass(s.root(), c.cls, [&] { ++notices; });
        EXPECT_EQ(c.dns ? 1u : 0u, s.number(s.logs(), "DNSRevLookup")) << c.cls;
        EXPECT_EQ(c.dns ? 1 : 0, notices) << c.cls;
        EnableDnsForHostClass(s.root(), c.cls, [&] { ++notices; });
        EXPECT_EQ(c.dns ? 1 : 0, notices) << c.cls << ": once on, no notice again";
    }
}

// Lists paths as the operator sees them and turns them back into keys. A key stored with a slash
// at its end is shown without it and marked, and the mark must go back into PathKey() to reach the
// same key.
TEST(AccessPaths, ShownPathsMarksIdentitiesAndStartPath) {
    Store s;
    for (const char* p : {"/docs", "/docs/private", "/pub/", "/www", "/www/x", "/wwwx"}) {
        Key k;
        ASSERT_EQ(ERROR_SUCCESS, k.create(s.root(), std::string("Access\\Publish\\") + p));
    }
    Key prefixes;
    ASSERT_EQ(ERROR_SUCCESS, prefixes.create(s.root(), "MultiHome\\URLPrefix"));
    prefixes.setString("10.0.0.1", "/www");
    LoadUrlPrefixes(s.root());
    auto shown = [](const std::vector<ShownPath>& v) {
        std::vector<std::string> out;
        for (const ShownPath& p : v) out.push_back(p.shown + (p.marked ? "+" : ""));
        return out;
    };
    // The last argument picks the identity: empty for the whole list, {true, "/www"} for the paths
    // below that prefix with the prefix cut off, and {true, ""} for those that belong to no
    // prefix, where "/wwwx" stays because it only looks like "/www".
    const auto all = ListPaths(s.root(), Area::publish, {});
    EXPECT_EQ((std::vector<std::string>{"/docs", "/docs/private", "/pub+", "/www", "/www/x", "/wwwx"}),
              shown(all));
    EXPECT_EQ((std::vector<std::string>{"/", "/x"}),
              shown(ListPaths(s.root(), Area::publish, {true, "/www"})));
    EXPECT_EQ((std::vector<std::string>{"/docs", "/docs/private", "/pub+", "/wwwx"}),
              shown(ListPaths(s.root(), Area::publish, {true, ""})));
    // Variables and not literals, since PathKey() may correct the text in place, as it does with
    // "docs" in the test before.
    std::string pub = "/pub", root = "/", x = "/x";
    EXPECT_EQ("Access\\Publish\\/pub/", PathKey(Area::publish, pub, true, {}));
    EXPECT_EQ("Access\\Publish\\/www", PathKey(Area::publish, root, false, {true, "/www"}));
    EXPECT_EQ("Access\\Publish\\/www/x", PathKey(Area::publish, x, false, {true, "/www"}));

    // The deepest path that contains the start path is chosen: 1, "/docs/private", and not 0,
    // "/docs". Case does not matter, a segment boundary does, and -1 means no match.
    EXPECT_EQ(1, StartPathChoice(all, "/docs/private/x"));
    EXPECT_EQ(0, StartPathChoice(all, "/DOCS/other"));
    EXPECT_EQ(-1, StartPathChoice(all, "/docsx"));
    // The root, the paths beginning with "/~" and the root of an identity cannot be deleted.
    // "/www" is refused only because the prefixes loaded above name it; below it, "/www/x" may go.
    for (const char* p : {"/", "/www", "/www/", "/~stats/x", "/~Zero-Ctrs"})
        EXPECT_FALSE(PathDeletable(p)) << p;
    for (const char* p : {"/docs", "/www/x", "/wwwx"}) EXPECT_TRUE(PathDeletable(p)) << p;
    EXPECT_EQ("/docs", TrimPath("/docs//"));
    EXPECT_EQ("/", TrimPath("//"));
    EXPECT_EQ("That path already exists.", NewPathRefusal("/DOCS", {"/docs"}).value_or(""));
    // The prefixes outlive this store, so they are dropped before another test asks for them.
    ClearUrlPrefixes();
}

}  // namespace

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "admin/core/access.h"
#include "admin/core/mapping.h"
#include "admin/core/users.h"
#include "admin/core/worker.h"

namespace {

// One channel per store: the same machine however it is written, another
// machine or another local store apart.
TEST(Startup, InstanceNamesFollowTheStore) {
    // The name depends on the store that is edited. A local one is told apart by the file given as
    // second argument, null when there is none. For a remote one that file is ignored, and so are
    // leading backslashes and the case of the machine's name.
    Options local, peer, unc, upper, other, agent;
    for (Options* o : {&peer, &unc, &upper, &other, &agent}) o->remote = true;
    peer.machine = "peanut";
    unc.machine = "\\\\peanut";
    upper.machine = "PEANUT";
    other.machine = "walnut";
    agent.machine = "exec:Agent";
    const std::string here = InstanceName(local, "/srv/a.reg");
    EXPECT_EQ(here, InstanceName(local, "/srv/a.reg"));
    EXPECT_NE(here, InstanceName(local, "/srv/b.reg"));
    EXPECT_NE(here, InstanceName(local, nullptr));
    EXPECT_EQ(InstanceName(peer, nullptr), InstanceName(unc, "/srv/a.reg"));
    EXPECT_EQ(InstanceName(peer, nullptr), InstanceName(upper, nullptr));
    EXPECT_NE(InstanceName(peer, nullptr), InstanceName(other, nullptr));
    EXPECT_NE(InstanceName(peer, nullptr), here);
    // After "exec:" the case counts, so these two get different names although "peanut" and
    // "PEANUT" share one.
    Options lowerAgent = agent;
    lowerAgent.machine = "exec:agent";
    EXPECT_NE(InstanceName(agent, nullptr), InstanceName(lowerAgent, nullptr));
    for (const std::string& n : {here, InstanceName(agent, nullptr)})
        EXPECT_EQ(std::string::npos, n.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-")) << n;
}

// Each refusal is worked out while the table is built, so a row holds the finished answer beside
// the expected one. A colon is refused for users only, ".." only as a whole segment ("/q/..x"
// passes), and 511 characters are the longest password. A class that looks like an address must
// have parts of 0 to 255 without a leading zero, while "3com.example" is taken as a host name.
TEST(Refusals, WhatTheServerCannotUseIsRefused) {
    struct Case {
        const char* what;
        std::optional<std::string> refusal;
        const char* expected;  // null: accepted
    } cases[] = {
        {"user bo:b", NewUserRefusal("bo:b", {}), kColonInUserName},
        {"user with a newline", NewUserRefusal("bo\nb", {}), kControlInName},
        {"user with a tab", NewUserRefusal("bo\tb", {}), kControlInName},
        {"user bob", NewUserRefusal("bob", {}), nullptr},
        {"user of three blanks", NewUserRefusal("   ", {}), kBlankName},
        {"group of one blank", NewNameRefusal(" ", {}, kGroupExists), kBlankName},
        {"realm of blanks", NewRealmRefusal("  ", {}, "NT Native"), kBlankName},
        {"user with blanks inside", NewUserRefusal("b b", {}), nullptr},
        // Stored so, only " bob " would be let in, which nobody types.
        {"user \" bob \"", NewUserRefusal(" bob ", {}), kEdgeBlankInName},
        {"user \"bob \"", NewUserRefusal("bob ", {}), kEdgeBlankInName},
        {"group \" staff\"", NewNameRefusal(" staff", {}, kGroupExists), kEdgeBlankInName},
        {"user Bob again", NewUserRefusal("Bob", {"bob"}), kUserExists},
        {"group with DEL", NewNameRefusal("a\x7f", {}, kGroupExists), kControlInName},
        {"group a:b", NewNameRefusal("a:b", {}, kGroupExists), nullptr},
        {"511 characters", PasswordRefusal(std::string(511, 'x')), nullptr},
        {"512 characters", PasswordRefusal(std::string(512, 'x')), kPasswordTooLong},
        {"path /q/../docs2", NewPathRefusal("/q/../docs2", {}), kDotDotPath},
        {"path /q/..", NewPathRefusal("/q/..", {}), kDotDotPath},
        {"path /q/..x", NewPathRefusal("/q/..x", {}), nullptr},
        {"class 127.0.0.0/8", ClassRefusal("127.0.0.0/8"), kClassForms},
        {"class with a blank", ClassRefusal("10.0.0.1 10.0.0.2"), kClassForms},
        {"class 10.1.*", ClassRefusal("10.1.*"), nullptr},
        {"class host?.example.com", ClassRefusal("host?.example.com"), nullptr},
        {"class all", ClassRefusal("all"), nullptr},
        {"class 300.1.1.1", ClassRefusal("300.1.1.1"), servertree::kAddressForm},
        {"class 1.2.3.4.5", ClassRefusal("1.2.3.4.5"), servertree::kAddressForm},
        {"class 10.256.*", ClassRefusal("10.256.*"), servertree::kAddressForm},
        {"class 10..1", ClassRefusal("10..1"), servertree::kAddressForm},
        {"class 0127.0.0.1", ClassRefusal("0127.0.0.1"), servertree::kAddressForm},
        {"class 192.168.1.2?", ClassRefusal("192.168.1.2?"), nullptr},
        {"class 255.255.255.255", ClassRefusal("255.255.255.255"), nullptr},
        {"class 3com.example", ClassRefusal("3com.example"), nullptr},
    };
    for (const auto& c : cases) {
        if (c.expected)
            EXPECT_EQ(std::optional<std::string>(c.expected), c.refusal) << c.what;
        else
            EXPECT_EQ(std::nullopt, c.refusal) << c.what;
    }
    // A media type has exactly one slash, something on both sides of it and no blanks.
    for (const char* good : {"text/html", "wwwserver/isapi", "image/svg+xml", "application/vnd.ms-excel"})
        EXPECT_TRUE(IsMediaType(good)) << good;
    for (const char* bad : {"html", "text/", "/html", "text/html/x", "text html", "text/ht ml", ""})
        EXPECT_FALSE(IsMediaType(bad)) << bad;
    MappingModel m;
    m.keyEdited("/q/../docs2");
    m.valueEdited("/srv/docs2/");
    // add() returns the refusal and leaves the model unmodified, so a rejected pair does not ask
    // to be saved.
    EXPECT_EQ(std::optional<std::string>(kDotDotPath), m.add());
    EXPECT_FALSE(m.modified());
}

TEST(Refusals, OnlyAdminsNoticeNamesThePaths) {
    EXPECT_EQ("These protected paths now admit only the group Administrators: /a, /b/c",
              OnlyAdminsNotice({"/a", "/b/c"}));
}

// A path may lack a class list: it reads as empty and is made when an entry is added or the list
// rewritten. That leniency does not cover a realm list under a path that does not exist, which
// still throws.
TEST(AccessPaths, MissingClassListReadsEmptyAndIsMadeOnItsFirstEntry) {
    Store s;
    const std::string key = "Access\\Basic\\/~cycle-acc";
    EXPECT_EQ(std::vector<std::string>{}, FillEntryList(s.root(), key, "*deny"));
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, FillEntryList(s.root(), key, "*allow"));
    EXPECT_THROW(FillEntryList(s.root(), "Access\\Basic\\/nowhere", "Web Server"), RegError);
    AddListEntry(s.root(), key, "*deny", "10.*", {});
    EXPECT_EQ(std::vector<std::string>{"10.*"}, FillEntryList(s.root(), key, "*deny"));
    RewriteListEntries(s.root(), "Access\\Basic\\/~stats", "*deny", {"10.1.*"}, {});
    EXPECT_EQ(std::vector<std::string>{"10.1.*"}, FillEntryList(s.root(), "Access\\Basic\\/~stats", "*deny"));
}

// Posts numbered jobs and checks that they ran in the order given. The second part shows that
// CallInProgress() still names a registry call after it has failed, with the words and the key an
// error box could use.
TEST(StoreWorker, RunsInOrderAndNamesTheCallInProgress) {
    std::vector<int> order;
    std::mutex mu;
    std::condition_variable done;
    {
        // Declared after what the jobs use, and in a block of its own: the wait below ends only
        // when the 20 jobs have added their numbers, so `order` is complete when it is read
        // without the lock.
        StoreWorker worker;
        for (int i = 0; i < 20; ++i)
            worker.post([&, i] {
                std::lock_guard<std::mutex> lock(mu);
                order.push_back(i);
                done.notify_all();
            });
        std::unique_lock<std::mutex> lock(mu);
        // The condition is checked again at each wake-up, as each job signals and not only the
        // last.
        done.wait(lock, [&] { return order.size() == 20; });
    }
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(expected, order);

    Store s;
    EXPECT_THROW(OpenKeyOrThrow(s.root(), "Nowhere"), RegError);
    EXPECT_EQ("open key Nowhere", CallInProgress());
}

// The worker is destroyed while its job still loops, and the job is released only after that. A
// destructor that waited for the job would hang here.
TEST(StoreWorker, AJobThatNeverEndsDoesNotHoldTheOwner) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    {
        StoreWorker worker;
        // The job holds its own shares of the two flags, since it goes on after the worker is
        // gone.
        worker.post([release, started] {
            *started = true;
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!*started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(worker.busy());
    }
    *release = true;
}

// Calls of a job left running, and the end of a death test's child held
// back (after the statics made since the program began) until that job has
// called the registry layer again: a global here is made before the layer's.
std::atomic<long> lateCalls{0};
// Does nothing unless armed, so the ordinary end of the test program is not delayed. Its
// destructor runs among those of the statics, after the ones constructed later.
struct HoldTheEnd {
    bool armed = false;
    ~HoldTheEnd() {
        if (!armed) return;
        // Counts from this moment: the 100 further calls are then made with the later statics
        // already destroyed, and not before the end began.
        const long seen = lateCalls.load();
        while (lateCalls.load() < seen + 100) std::this_thread::yield();
    }
} holdTheEnd;

// A job left running by its worker goes on using the registry layer while
// the program ends: the layer's state stays alive for it, and the process
// ends cleanly (an address-checked build reports a use after free).
TEST(StoreWorker, AJobLeftRunningOutlivesTheProgramsStatics) {
    // In this style the child starts the test program anew and runs this one test, instead of
    // going on from a fork of a process in which earlier tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            holdTheEnd.armed = true;
            {
                StoreWorker worker;
                worker.post([] {
                    // Ends only with the process. The null key makes the read throw each time, and
                    // catching that inside the loop keeps the job going; the counter tells the
                    // other threads that one more call has gone through the layer.
                    for (;;) {
                        try {
                            ReadStringOrThrow(nullptr, "Value");
                        } catch (const RegError&) {
                        }
                        ++lateCalls;
                    }
                });
                while (lateCalls.load() == 0) std::this_thread::yield();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "admin/core/service.h"
#include "platform/testsupport/temp_dir.h"

namespace {

// The restart runs the systemctl that PATH finds, in the program's own
// process group (so that a password it asks for at the terminal can be
// read), with no signal ignored; a failed or missing one gives its reason.
TEST(ServerService, RestartRunsTheSystemctlOnPath) {
    talvern::test::TempDir dir("pelgrant-service");
    const std::string bin = dir.file("bin"), empty = dir.file("empty");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    {
        // The inner block closes the file before it is run: its text must be on disk, and a file
        // open for writing cannot be executed.
        std::ofstream script(bin + "/systemctl");
        // The script sets a PATH of its own, because the one it inherits holds only the test's
        // directory and grep, ps and cat would not be found. It leaves its notes in "seen" and
        // ends with the number it reads from "status".
        script << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
               << "{ echo \"$@\"; grep '^SigIgn:' /proc/self/status; echo group $(ps -o pgid= -p $$); } > "
               << dir.file("seen") << "\nexit $(cat " << dir.file("status") << ")\n";
    }
    ASSERT_EQ(chmod((bin + "/systemctl").c_str(), 0700), 0);
    // Copied into a string, as the pointer from getenv need not stay valid once setenv changes the
    // variable.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    struct sigaction ignore {};
    // An ignored signal stays ignored across exec, so a child started without resetting it would
    // show SIGPIPE in its SigIgn line. That is the state the check on the mask is there to catch.
    ignore.sa_handler = SIG_IGN;
    struct sigaction savedPipe {};
    sigaction(SIGPIPE, &ignore, &savedPipe);

    struct Case {
        const char* path;
        const char* status;
        bool restarted;
        std::string why;
    };
    const Case cases[] = {
        {"bin", "0", true, ""},
        {"bin", "3", false, "systemctl restart quendor ended with status 3"},
        {"empty", "0", false, "systemctl: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.status);
        // Removes the notes of the row before, so that a script that was not run cannot pass on
        // old ones.
        std::remove(dir.file("seen").c_str());
        // The stream is a temporary, closed at the end of this statement, so the number is in the
        // file before the script reads it.
        std::ofstream(dir.file("status")) << c.status << "\n";
        setenv("PATH", dir.file(c.path).c_str(), 1);
        std::string why;
        const bool restarted = pelgrant::serverService().restart(why);
        // Put back before anything is checked, so PATH is changed only during the call itself.
        setenv("PATH", savedPath.c_str(), 1);
        EXPECT_EQ(restarted, c.restarted);
        EXPECT_EQ(why, c.why);
        // With the empty directory no script ran, and there are no notes to read.
        if (std::string(c.path) != "bin") continue;
        std::ifstream in(dir.file("seen"));
        std::stringstream seen;
        seen << in.rdbuf();
        const std::string text = seen.str();
        EXPECT_EQ(text.rfind("restart quendor\n", 0), 0u) << text;
        // No signal a program may handle is ignored (glibc keeps its two own).
        std::size_t at = text.find("SigIgn:\t");
        ASSERT_NE(at, std::string::npos) << text;
        // 8 is the length of "SigIgn:" with its tab, and 16 hex digits follow. Bit n-1 stands for
        // signal n, so SIGPIPE, 13, would show as 0x1000. The mask keeps signals 1 to 31 and
        // leaves out the real-time ones above them.
        EXPECT_EQ(std::stoull(text.substr(at + 8, 16), nullptr, 16) & ((1ull << 31) - 1), 0u) << text;
        // The newline in the searched text makes the number match to its end: group 123 is not
        // found in "group 1234".
        EXPECT_NE(text.find("group " + std::to_string(getpgrp()) + "\n"), std::string::npos) << text;
    }
    // The disposition belongs to the whole process, so it is restored for the tests that follow.
    sigaction(SIGPIPE, &savedPipe, nullptr);
}

}  // namespace
