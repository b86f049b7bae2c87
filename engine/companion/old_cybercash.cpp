/*
 * Sends one form body, built from an order, to two HTTP servers in turn and merges their answers
 * into one text. OldPayRequest encodes the fields and calls Ask with the credit settings, then
 * with the coin settings. Ask reads host, port and secret, passes them to OldServerRequest for the
 * exchange, and cuts the answer into a head and tidied lines. The merge works part by part, so the
 * result can hold pieces of both answers.
 */
#include "engine/companion/old_cybercash.h"

#include <charconv>
#include <vector>

#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "engine/tags-net/io/http_client.h"

namespace vexil::companion {
namespace {

std::string Encoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep both table indexes within 0 to 15: byte 0xE9 gives 14 and 9, written
    // %E9. A blank becomes %20, not a plus.
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string Setting(Block* store, const char* name) {
    char* value = nullptr;
    std::string text;
    // The text is copied before the engine's buffer is released; a failed lookup gives an empty
    // string.
    if (GetRegSetting(store, "CyberCash", name, &value, "", nullptr, 1) && value) text = value;
    MemFree(value);
    return text;
}

// The reply's form lines: a key repeated within a line keeps one place with
// its values joined by a blank, and the separators become blanks.
std::string Normalised(const std::string& line) {
    struct Field {
        std::string key, value;
        bool paired;
    };
    std::vector<Field> fields;
    for (std::string_view field : QueryFields(line)) {
        const std::string pair(field);
        std::size_t eq = pair.find('=');
        Field f{pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1),
                eq != std::string::npos};
        // Fields without an equals sign never merge, so repeats of them stay. The fields a=1, b=2,
        // a=3 come out as a=1 3 b=2.
        bool merged = false;
        for (Field& seen : fields)
            if (f.paired && seen.paired && seen.key == f.key) {
                seen.value += " " + f.value;
                merged = true;
                break;
            }
        if (!merged) fields.push_back(f);
    }
    std::string out;
    for (const Field& f : fields) {
        if (!out.empty()) out += ' ';
        out += f.paired ? f.key + "=" + f.value : f.key;
    }
    for (char& c : out)
        if (c == '+') c = ' ';
    return out;
}

struct Reply {
    bool replied = false;
    std::string head, first, between, last;
};

Reply Ask(Block* store, const char* host, const char* port, const char* secret, const std::string& body) {
    Reply r;
    std::string text;
    if (!OldServerRequest(store, Setting(store, host), Setting(store, port), Setting(store, secret),
                          "payrequest", body, &text))
        return r;
    r.replied = true;
    // Without a blank line the whole text counts as head, and no lines follow.
    std::size_t split = text.find("\r\n\r\n");
    r.head = text.substr(0, split);
    std::string rest = split == std::string::npos ? "" : text.substr(split + 4);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t end = rest.find('\n', start);
        if (end == std::string::npos) end = rest.size();
        std::string line = rest.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(Normalised(line));
        start = end + 1;
    }
    // Lines A, B, C, D give first A, between B and C, last D. A lone line is first and leaves last
    // empty.
    if (!lines.empty()) r.first = lines.front();
    if (lines.size() > 1) r.last = lines.back();
    // Comparing i + 1 avoids size() - 1, which would wrap to a huge number for an empty list.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        r.between += (r.between.empty() ? "" : "\n") + lines[i];
    return r;
}

}  // namespace

bool OldServerRequest(Block* store, const std::string& host, const std::string& port,
                      const std::string& secret, const std::string& operation, const std::string& body,
                      std::string* reply) {
    if (host.empty() || secret.empty()) return false;
    // The secret is a path segment of the request line: nothing may end or split it.
    for (char c : secret + operation)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == 127) return false;
    // Text that does not start with a number leaves the port at 0.
    int portNumber = 0;
    std::from_chars(port.data(), port.data() + port.size(), portNumber);
    std::string head = "POST /" + secret + "/" + operation +
                       " HTTP/1.0\r\nUser-Agent: CyberCashMerchant-2.1.0.1\r\n"
                       "Content-type: application/x-www-form-urlencoded\r\nContent-length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    char* response = nullptr;
    int ok = HttpRequest(store, host.c_str(), "", head.c_str(), body.c_str(), static_cast<int>(body.size()),
                         &response, portNumber, 1, nullptr, nullptr, 1, 0);
    // With no response, reply keeps what it held, so the caller hands in an empty string, as Ask
    // does.
    if (ok && response) *reply = response;
    MemFree(response);
    return ok && !reply->empty();
}

int OldPayRequest(Block* store, const char* orderId, double amount, const char* currency, const char* note,
                  char** output) {
    char number[64];
    // to_chars ignores the locale, so the decimal mark is a point: 12.5 becomes 12.50.
    auto done = std::to_chars(number, number + sizeof number, amount, std::chars_format::fixed, 2);
    std::string money(number, done.ptr);
    std::string code = currency ? currency : "";
    // Pads on the left to three characters: US with 12.5 is sent as %20US%2012.50, and a null
    // currency counts as three blanks.
    if (code.size() < 3) code.insert(0, 3 - code.size(), ' ');
    std::string body = "order-id=" + Encoded(orderId ? orderId : "") + "&note=" + Encoded(note ? note : "") +
                       "&amount=" + Encoded(code + " " + money);
    Reply credit = Ask(store, "credithost", "creditport", "creditsecret", body);
    Reply coin = Ask(store, "coinhost", "coinport", "coinsecret", body);
    if (!credit.replied && !coin.replied) {
        SetError(store, 3400);
        return 0;
    }
    // A credit part wins unless it is empty; a one-line credit answer therefore takes its last
    // line from the coin server.
    auto pick = [&](const std::string& a, const std::string& b) { return a.empty() ? b : a; };
    std::string text = pick(credit.head, coin.head) + "\r\n\r\n" + pick(credit.first, coin.first) + "\n" +
                       pick(credit.between, coin.between) + "\n" + pick(credit.last, coin.last) + "\n";
    return BufSet(store, output, text.c_str());
}

}  // namespace vexil::companion
