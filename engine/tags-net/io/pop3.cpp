/*
 * Logs in to a POP3 server, reads headers or whole messages and deletes them on request, one
 * command and one reply at a time. Login stores a record with the connection and the message
 * count; the fetch and header tags look it up by its fixed name, so a login has to come before
 * them. A number past the count or a failed exchange ends the session, and the next tag then needs
 * a new login. Server text runs from ReadLine through the dot rules into a string, and from there
 * to the output or to page variables.
 */
#include "engine/tags-net/io/pop3.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/heads.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/tags-net/io/net_tags.h"
#include "engine/tags-net/io/net_util.h"

namespace vexil::net {
namespace {

constexpr char kSession[] = "PrivPop";
// A server line longer than this arrives in pieces.
constexpr std::size_t kLineLimit = 1 << 20;

// Reads byte by byte up to and including the line feed, so callers compare against texts with
// their line end. On false, the line may hold the part that came before the failure.
bool ReadLine(Connection* connection, std::string* line) {
    line->clear();
    unsigned char byte = 0;
    do {
        if (int code = ConnGetChar(connection, false, &byte)) {
            DiagLog(("PopReadLine read code " + std::to_string(code)).c_str(), true);
            return false;
        }
        line->push_back(static_cast<char>(byte));
    } while (byte != '\n' && line->size() < kLineLimit);
    return true;
}

bool Positive(const std::string& line) {
    return line.size() >= 3 && line[0] == '+' && (line[1] == 'O' || line[1] == 'o') &&
           (line[2] == 'K' || line[2] == 'k');
}

bool CommandLine(Connection* connection, const std::string& command, std::string* line) {
    if (ConnPutData(connection, command.data(), command.size()) != kConnOk) return false;
    // Lines that start with neither + nor - are passed over until a status line comes. False
    // therefore means a broken connection or a refusal; the caller cannot tell which.
    do
        if (!ReadLine(connection, line)) return false;
    while (line->empty() || ((*line)[0] != '+' && (*line)[0] != '-'));
    return Positive(*line);
}

bool Command(Connection* connection, const std::string& command) {
    std::string line;
    return CommandLine(connection, command, &line);
}

// Has to be tested before the added dot is removed: a message line of one dot arrives as "..", and
// unstuffed first it would look like the end of the message.
bool IsTerminator(const std::string& line) { return line == ".\r\n" || line == ".\n"; }

// A dot-stuffed line without its added dot.
std::string Unstuffed(const std::string& line) {
    return line.size() > 1 && line[0] == '.' ? line.substr(1) : line;
}

// The session ends with the error: it is closed with QUIT.
bool FailAndQuit(Block* store, int code) {
    // Each failure path returns false through here, which the callers pass on as their own 0.
    SetError(store, code);
    popquit(store);
    return false;
}

// The session's record after the number check; null after an error.
PopBlock* CheckedSession(Block* store, int number) {
    PopBlock* session = block_find_pop(store, kSession);
    // A record whose connection was already detached counts as no session.
    if (!session || !session->connection) {
        SetError(store, 810);
        return nullptr;
    }
    // The count dates from login and stays valid, as POP3 does not renumber messages after DELE.
    // With 3 messages, number 4 ends the session with 1930. Zero and negative numbers are not
    // caught here; the tags refuse them beforehand.
    if (number > session->messages) {
        FailAndQuit(store, 1930);
        return nullptr;
    }
    // Armed again for each fetch or header request, since the session may have been idle between
    // two tags of the page.
    ConnArmDeadline(static_cast<Connection*>(session->connection));
    return session;
}

bool ListSize(Block* store, Connection* connection, int number, std::string* size) {
    std::string line;
    if (!CommandLine(connection, "LIST " + std::to_string(number) + "\r\n", &line))
        return FailAndQuit(store, 1940);
    char first[64] = {}, second[64] = {}, third[64] = {};
    // A reply such as "+OK 2 200" splits into three words and the third, 200, is the size. A
    // positive reply with fewer words is no error and leaves the size empty. The widths of 63
    // leave room for the NUL in each buffer.
    if (std::sscanf(line.c_str(), "%63s %63s %63s", first, second, third) == 3)
        *size = third;
    else
        size->clear();
    return true;
}

}  // namespace

int ClosePopConnection(Connection* connection) {
    // Null is accepted, so a record whose connection was already taken away can pass through here
    // without harm.
    if (!connection) return 1;
    ConnArmDeadline(connection);
    if (ConnPutData(connection, "QUIT\r\n", 6) == kConnOk) {
        std::string line;
        // Waits for the server's status line before closing, because POP3 carries out the marked
        // deletions on QUIT. A failed read ends the wait too, and the close follows either way.
        while (ReadLine(connection, &line))
            if (!line.empty() && (line[0] == '+' || line[0] == '-')) break;
    }
    if (CloseConnection(connection) != 0) DiagLog("ClosePopConnection: close failed", true);
    return 1;
}

int popquit(Block* store) {
    PopBlock* session = block_find_pop(store, kSession);
    if (!session) return 1;
    Connection* connection = static_cast<Connection*>(session->connection);
    // The record gives up the pointer before the close, so a store closer that meets this record
    // finds null and does not close the connection twice.
    session->connection = nullptr;
    ClosePopConnection(connection);
    block_delete(store, kSession);
    return 1;
}

int poplogin(Block* store, const char* host, const char* user, const char* password, int port) {
    // A port of 0 or below selects the service by name, so an empty or non-numeric port falls back
    // to "pop3".
    std::string service = port > 0 ? std::to_string(port) : std::string("pop3");
    Connection* connection = nullptr;
    if (OpenConnection(host, service.c_str(), &connection) != kConnOk) {
        SetError(store, 1900);
        return -1;
    }
    // Until the record is in the store nothing else owns the connection, so each failure after the
    // connect has to close it here.
    auto fail = [&](int code) {
        SetError(store, code);
        ClosePopConnection(connection);
        return -1;
    };
    std::string line;
    // The server speaks first: its greeting must be read before USER, or it would be taken for the
    // reply to that command.
    if (!ReadLine(connection, &line)) return fail(1910);
    if (!Positive(line)) return fail(1911);
    if (!Command(connection, std::string("USER ") + user + "\r\n")) return fail(1920);
    if (!Command(connection, std::string("PASS ") + password + "\r\n")) return fail(1920);
    if (!CommandLine(connection, "STAT\r\n", &line)) return fail(1910);
    // A positive line has at least 3 characters, so the offset stays inside it. "+OK 2 320" leaves
    // " 2 320", which gives a count of 2.
    int count = static_cast<int>(DecimalValue(line.c_str() + 3));
    PopBlock record{};
    std::memcpy(record.tag, "POPBLOCK", 9);
    record.connection = connection;
    record.messages = count;
    // From a successful add on, the stored record holds the connection, and popquit or the store's
    // closer ends it.
    if (!block_add_pop(store, kSession, &record)) return fail(110);
    return count;
}

int PopGetHeader(Block* store, int number, std::string* text, std::string* size) {
    PopBlock* session = CheckedSession(store, number);
    if (!session) return 0;
    auto* connection = static_cast<Connection*>(session->connection);
    if (!ListSize(store, connection, number, size)) return 0;
    // TOP with 0 body lines asks for the header alone, so a large message is not transferred for
    // it.
    if (!Command(connection, "TOP " + std::to_string(number) + " 0\r\n")) return FailAndQuit(store, 1940);
    *text = " \r\n";
    std::string line;
    for (;;) {
        if (!ReadLine(connection, &line)) return FailAndQuit(store, 1950);
        if (IsTerminator(line)) break;
        // Checked before each append, so the text of an endless or huge reply is stopped at the
        // request's memory limit with 110.
        if (!RequestMemoryAllows(text->size() + line.size())) return FailAndQuit(store, 110);
        *text += Unstuffed(line);
    }
    return 1;
}

int PopFetch(Block* store, int number, bool remove, std::string* text, bool headers, bool html, bool load) {
    PopBlock* session = CheckedSession(store, number);
    if (!session) return 0;
    auto* connection = static_cast<Connection*>(session->connection);
    std::string size;
    if (!ListSize(store, connection, number, &size)) return 0;
    text->clear();
    // Without load no text is requested, yet the deletion below still applies: a message can be
    // removed unread.
    if (load) {
        if (!Command(connection, "RETR " + std::to_string(number) + "\r\n")) return FailAndQuit(store, 1910);
        *text = " \r\n";
        // With headers wanted, copying starts at the first line. Otherwise it starts at the empty
        // line that ends the header, and that line is copied as well.
        bool inBody = headers;
        std::string line;
        for (;;) {
            if (!ReadLine(connection, &line)) return FailAndQuit(store, 1910);
            if (IsTerminator(line)) break;
            line = Unstuffed(line);
            if (line == "\r\n" || line == "\n") inBody = true;
            if (inBody) {
                // The extra 4 bytes are the room for the "<br>" that may follow the line.
                if (!RequestMemoryAllows(text->size() + line.size() + 4)) return FailAndQuit(store, 110);
                *text += line;
                if (html) *text += "<br>";
            }
        }
    }
    // Sent only after the whole message has arrived, so a transfer that breaks off does not mark
    // it for deletion. The server removes it at QUIT.
    if (remove && !Command(connection, "DELE " + std::to_string(number) + "\r\n"))
        return FailAndQuit(store, 1910);
    return 1;
}

VEXIL_NET_HANDLER(PopTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    auto settings = CurrentSettings();
    std::string host, uid, pword, port;
    if (!Attribute(text, store, "HOST", &host, settings->mailHost.c_str()) ||
        !Attribute(text, store, "UID", &uid) || !Attribute(text, store, "PWORD", &pword) ||
        !Attribute(text, store, "PORT", &port, settings->popPort.c_str()))
        return 0;
    if (uid.empty() || pword.empty()) {
        SetError(store, 710);
        return 0;
    }
    // Both values are pasted into command lines, where a line break would end the command and
    // start another.
    if (HasLineBreak(uid) || HasLineBreak(pword)) {
        SetError(store, 740);
        return 0;
    }
    // One session per request: a new login ends the one before it.
    popquit(store);
    // The port is bounded rather than cast, so an oversized number does not wrap into a valid one.
    int count = poplogin(store, host.c_str(), uid.c_str(), pword.c_str(), BoundedInt(port));
    if (count < 0) return 0;
    return BufSet(store, output, std::to_string(count).c_str());
}

VEXIL_NET_HANDLER(PopEndTag) {
    (void)text, (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    // Succeeds without a session too, so a page may end one twice.
    return popquit(store);
}

VEXIL_NET_HANDLER(PopFetchTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string num, remove, headers, html, load, message;
    // Deletion is on by default: a page that only wants to read a message has to say DELETE=false.
    if (!Attribute(text, store, "NUM", &num, "1") || !Attribute(text, store, "DELETE", &remove, "true") ||
        !Attribute(text, store, "HEADERS", &headers, "true") ||
        !Attribute(text, store, "HTML", &html, "false") || !Attribute(text, store, "LOAD", &load, "true") ||
        !Attribute(text, store, "MESSAGE", &message))
        return 0;
    if (num.empty() || remove.empty() || headers.empty() || html.empty() || load.empty()) {
        SetError(store, 710);
        return 0;
    }
    long number = DecimalValue(num.c_str());
    if (number <= 0) {
        SetError(store, 800);
        return 0;
    }
    std::string fetched;
    if (!PopFetch(store, static_cast<int>(number), IsTrueText(remove), &fetched, IsTrueText(headers),
                  IsTrueText(html), IsTrueText(load)))
        return 0;
    if (!message.empty()) {
        if (!CheckVarName(store, message.c_str())) return 0;
        // With a variable named, the text goes there and the tag's own output becomes an empty
        // text.
        if (!block_revise(store, message.c_str(), fetched.c_str()) || !BufSet(store, output, "")) {
            SetError(store, 110);
            return 0;
        }
        return 1;
    }
    // Stored by byte count, so a NUL inside the message does not cut the output short.
    return SetHandleBytes(store, output, fetched);
}

VEXIL_NET_HANDLER(PopHeaderTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string num;
    if (!Attribute(text, store, "NUM", &num, "1")) return 0;
    long number = DecimalValue(num.c_str());
    if (number <= 0) {
        SetError(store, 800);
        return 0;
    }
    // Header variables of an earlier message go first, or a field that this message lacks would
    // still show the old value.
    block_delete_prefix(store, "i_pop");
    std::string header, size;
    if (!PopGetHeader(store, static_cast<int>(number), &header, &size)) return 0;
    if (!ParseHeaderLines(store, header.c_str(), "i_pop")) return 0;
    if (!block_revise(store, "i_pop_size", size.c_str())) {
        SetError(store, 110);
        return 0;
    }
    return 1;
}

}  // namespace vexil::net
