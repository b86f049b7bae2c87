/*
 * Checks and assembles one mail, then hands it to an SMTP server as a series of parts. SendMail
 * settles the recipients, the line-break checks and the header before it connects, so a refused
 * value causes no traffic. Open runs the dialogue up to DATA, SendPart sends header, body,
 * optional attachment and end mark in that order, and Quit follows the server's acceptance. The
 * parts form one stream, so each relies on how the one before it ended. Session owns the
 * connection and closes it when it goes out of scope.
 */
#include "engine/tags-net/io/smtp.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/tags-net/io/net_util.h"

namespace vexil::net {
namespace {

const char kBoundary[] = "-----------------------------VexilBoundaryField";

struct Session {
    Block* store;
    Connection* connection = nullptr;
    // Covers the early returns of SendMail, none of which closes the connection itself. The
    // pointer is still null when no connection was made.
    ~Session() {
        if (connection) ConnClose(connection);
    }

    bool Connect(const MailMessage& m, std::string* localName) {
        std::string service = m.port > 0 ? std::to_string(m.port) : std::string("smtp");
        if (OpenConnection(m.host.c_str(), service.c_str(), &connection) != kConnOk)
            return Fail(store, m.port > 0 ? 1901 : 1902);
        char name[512];
        if (GetLocalHostName(name, sizeof name) != 0) return Fail(store, 1905);
        *localName = name;
        return true;
    }

    // The code of the last line of a (possibly multi-line) reply.
    bool ReadReply(long* code) {
        std::string line;
        for (;;) {
            line.clear();
            unsigned char byte = 0;
            do {
                if (ConnGetChar(connection, false, &byte) != kConnOk) return Fail(store, 1950);
                // Bytes past 4096 are still read but dropped: memory stays bounded and the next
                // read starts at a fresh line.
                if (line.size() < 4096) line.push_back(static_cast<char>(byte));
            } while (byte != '\n');
            // A dash after the three digits announces more lines: "250-SIZE" goes on, "250 OK"
            // ends the reply. A line under 4 characters ends it as well.
            if (line.size() < 4 || line[3] != '-') break;
        }
        *code = DecimalValue(line.c_str());
        return true;
    }

    // Sends one line and waits for its reply, so commands never overlap. The reply must equal the
    // wanted code exactly; the failure code is used only for a wrong reply, while a failed send
    // sets 1940 and a failed read 1950.
    bool Command(const std::string& text, long want, int failure) {
        if (ConnPutData(connection, text.data(), text.size()) != kConnOk) return Fail(store, 1940);
        long code = 0;
        if (!ReadReply(&code)) return false;
        return code == want || Fail(store, failure);
    }

    bool Open(const MailMessage& m, const std::string& recipients) {
        std::string localName;
        if (!Connect(m, &localName)) return false;
        long code = 0;
        // The greeting comes unasked and has to be taken before HELO, or the replies would be off
        // by one from then on.
        if (!ReadReply(&code)) return false;
        if (code != 220) return Fail(store, 1910);
        std::string helo = m.heloName.empty() ? localName : m.heloName.substr(0, 511);
        if (!Command("HELO " + helo + "\r\n", 250, 1920)) return false;
        if (!Command("MAIL From:<" + m.from + ">\r\n", 250, 1920)) return false;
        const char* separators = " ,\n\t\r";
        std::size_t at = 0;
        while (at < recipients.size()) {
            // One RCPT goes out per address. For "a@x,b@y" the first end is 3 and the next start
            // 4; a run of separators is skipped as a whole, and one at the end of the text stops
            // the loop.
            std::size_t end = recipients.find_first_of(separators, at);
            if (end == std::string::npos) end = recipients.size();
            // A single refused recipient gives up the whole mail, before any of its text is sent.
            if (!Command("RCPT To: <" + recipients.substr(at, end - at) + ">\r\n", 250, 1944)) return false;
            at = recipients.find_first_not_of(separators, end);
            if (at == std::string::npos) break;
        }
        // 354 is the server's go-ahead for the message text; from here on it reads lines as mail,
        // not as commands.
        return Command("DATA\r\n", 354, 1940);
    }

    bool SendPart(const std::string& text, bool final) {
        std::string wire = StuffPart(text);
        // Added after the stuffing, so this dot is not doubled. It must stand alone on its line: a
        // text that ends in a line feed needs only ".\r\n", another one gets a line end first.
        if (final) wire += !text.empty() && text.back() == '\n' ? ".\r\n" : "\r\n.\r\n";
        if (ConnBufferData(connection, wire.data(), wire.size()) != kConnOk ||
            ConnFlush(connection) != kConnOk)
            return Fail(store, 1940);
        // The server answers only after the end mark, so waiting for a reply to an earlier part
        // would hang until the read fails.
        if (!final) return true;
        long code = 0;
        if (!ReadReply(&code)) return false;
        return code == 250 || Fail(store, 1940);
    }

    // The reply is not awaited: the message was already accepted, and the destructor closes the
    // connection next.
    void Quit() { ConnPutData(connection, "QUIT\r\n", 6); }
};

bool ReadAttachment(const std::string& path, std::string* bytes) {
    int fd = OpenOrCreateFile(path.c_str(), OpenMode::Read);
    if (fd < 0) return false;
    // The length is taken once by seeking to the end. An empty file is valid and gives no bytes.
    off_t length = ::lseek(fd, 0, SEEK_END);
    bool ok = length >= 0 && ::lseek(fd, 0, SEEK_SET) == 0;
    if (ok) {
        bytes->resize(static_cast<std::size_t>(length));
        std::size_t got = 0;
        while (ok && got < bytes->size()) {
            ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
            // An end of file before the measured length counts as failure like a read error, so a
            // file that shrinks meanwhile is not sent in part.
            if (n <= 0)
                ok = false;
            else
                got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

// A header parameter value as an RFC 822 quoted string: a quote or a
// backslash inside is escaped, so the value cannot end early.
std::string QuotedString(const std::string& value) {
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string FileNameOf(const std::string& path) {
    // A backslash wins over a slash, and a slash is looked for only when there is none.
    // "/tmp/a.txt" gives "a.txt"; a path without either is returned whole.
    std::size_t cut = path.rfind('\\');
    if (cut == std::string::npos) cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string CleanRecipients(const std::string& text) {
    std::string out;
    std::size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && text[i] == ' ') ++i;
        if (i < n && text[i] == '(') {
            std::size_t close = text.find(')', i + 1);
            // An opening bracket without its partner drops the rest of the text; the quote below
            // works the same way.
            i = close == std::string::npos ? n : close + 1;
        }
        if (i < n && text[i] == '\'') {
            std::size_t close = text.find('\'', i + 1);
            i = close == std::string::npos ? n : close + 1;
        }
        if (i < n) out += text[i++];
    }
    return out;
}

std::string MailDateLine(long long unixTime) {
    // Fixed English names, as mail dates require, whatever the locale. Time 0 gives "Date: Thu, 01
    // Jan 1970 00:00:00 +0000".
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm gmt{};
    gmtime_r(&t, &gmt);
    char line[128];
    std::snprintf(line, sizeof line, "Date: %s, %02d %s %04d %02d:%02d:%02d +0000\r\n", kDays[gmt.tm_wday],
                  gmt.tm_mday, kMonths[gmt.tm_mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
    return line;
}

std::string StuffPart(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 8);
    std::size_t emptyLine = text.find("\r\n\r\n");
    // Starts as a character other than a line feed, so a dot that opens a part is not doubled. The
    // parts built in SendMail begin with a header name or a line break.
    char previous = 'a';
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if ((emptyLine == std::string::npos || i < emptyLine) && text.compare(i, 3, "\r\r\n") == 0) {
            i += 2;
            previous = '\n';
            continue;
        }
        // A repeated CR is dropped, so "a\r\r\n" after the empty line goes out as "a\r\n".
        if (c == '\r' && previous == '\r') continue;
        // A text line of a single dot would otherwise end the message at the server; it is sent as
        // "..", and the receiver removes the added dot.
        if (c == '.' && previous == '\n') out += '.';
        out += c;
        previous = c;
    }
    return out;
}

int SendMail(Block* store, const MailMessage& m) {
    if (m.host.empty()) return Fail(store, 1942);
    if (m.from.empty()) return Fail(store, 1943);
    std::string recipients = CleanRecipients(m.to);
    if (!m.cc.empty()) recipients += "," + CleanRecipients(m.cc);
    // Blind copies join the envelope only. The header below gets To and Cc but no Bcc line, so the
    // other recipients do not see them.
    if (!m.bcc.empty()) recipients += "," + CleanRecipients(m.bcc);
    // Only the name after the last separator is sent, so it is what the check below covers; the
    // path itself stays local.
    std::string fileName = m.attachment.empty() ? std::string() : FileNameOf(m.attachment);
    // No value may carry a line break into a command or a header line.
    const std::string* const checked[] = {
        &m.from,   &m.heloName, &m.subject,      &m.to,       &m.cc,         &m.bcc,         &m.replyTo,
        &m.sender, &m.comments, &m.organization, &m.priority, &m.returnPath, &m.contentType, &fileName};
    for (const std::string* value : checked)
        if (HasLineBreak(*value)) return Fail(store, 740);

    std::string header = MailDateLine(static_cast<long long>(std::time(nullptr)));
    header += "From: " + m.from + "\r\n";
    if (!m.subject.empty()) header += "Subject: " + m.subject + "\r\n";
    header += "To: " + m.to + "\r\n";
    auto optional = [&](const char* name, const std::string& value) {
        if (!value.empty()) header += std::string(name) + ": " + value + "\r\n";
    };
    optional("Sender", m.sender);
    optional("Reply-To", m.replyTo);
    optional("Comments", m.comments);
    optional("Organization", m.organization);
    optional("Priority", m.priority);
    optional("Return-Path", m.returnPath);
    optional("Cc", m.cc);
    // Inserted as it stands, so these lines have to bring their own line ends.
    header += Profile().mailerLines;
    bool attach = !m.attachment.empty();
    std::string delimiter = std::string("\r\n--") + kBoundary + "\r\n";
    // With an attachment the header ends here with its empty line. Without one it stays open, and
    // the Content-Type line of the body part completes it.
    if (attach) header += std::string("Content-Type: multipart/mixed; boundary=") + kBoundary + "\r\n\r\n";

    Session session{store};
    if (!session.Open(m, recipients)) return 0;
    if (!session.SendPart(header, false)) return 0;
    std::string bodyPart = attach ? delimiter : std::string();
    // In both forms this Content-Type line and the empty line after it come directly before the
    // body: as the end of the mail header or as the header of the first MIME part.
    bodyPart += "Content-Type: " + m.contentType + "\r\n\r\n" + m.body + "\r\n";
    if (!session.SendPart(bodyPart, false)) return 0;
    if (attach) {
        std::string bytes;
        // DATA is already under way here. Returning closes the connection without the end mark, so
        // the server never gets a complete message.
        if (!ReadAttachment(m.attachment, &bytes)) return Fail(store, 920);
        std::string part = delimiter +
                           "Content-type: Application/Octet-stream; name=" + QuotedString(fileName) +
                           "; type=Unknown\r\nContent-transfer-encoding: BASE64\r\n\r\n" +
                           Base64Encode(bytes, true) + "\r\n";
        if (!session.SendPart(part, false)) return 0;
    }
    // The two dashes after the boundary close the multipart text. Both forms end in a line feed,
    // so SendPart adds just the dot line.
    std::string last = attach ? std::string("\r\n--") + kBoundary + "--\r\n" : std::string("\r\n");
    if (!session.SendPart(last, true)) return 0;
    session.Quit();
    DiagLog("SendMail: message accepted", true);
    return 1;
}

}  // namespace vexil::net
