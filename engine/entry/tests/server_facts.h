// The request's facts as the server gives them, which no value a visitor
// sends stands in for: shared by the two engines' server tests.
#pragma once

#include <string>
#include <vector>

namespace vexil::test {

// A reply as `curl -i` prints it: the head (the status line and the
// headers, each with its CRLF) and the body.
struct Answer {
    std::string head;
    std::string body;
    bool Has(const std::string& line) const { return head.find(line + "\r\n") != std::string::npos; }
};

inline Answer SplitAnswer(const std::string& out) {
    Answer a;
    const std::size_t split = out.find("\r\n\r\n");
    a.head = out.substr(0, split == std::string::npos ? out.size() : split + 2);
    if (split != std::string::npos) a.body = out.substr(split + 4);
    return a;
}

// The built-in names that describe the request, as pages write them (the
// case varies: names are read without it).
inline const std::vector<std::string> kServerFactNames = {
    "i_auth_user",   "i_ip",          "i_host",         "i_method",          "i_port",
    "i_browser",     "i_referer",     "i_server_name",  "I_SERVER_PROTOCOL", "i_server_software",
    "i_remote_addr", "i_remote_user", "i_content_type",
};

// A page that writes every fact between bars, then the network <iClassC> reads.
inline std::string ServerFactsPage() {
    std::string page = "<!vexil>";
    for (const std::string& name : kServerFactNames) page += ":" + name + "|";
    return page + "<iClassC>";
}

// name=value pairs giving every fact a forged value, joined by `between`.
inline std::string ForgedFacts(const std::string& between) {
    std::string pairs;
    for (const std::string& name : kServerFactNames)
        pairs += (pairs.empty() ? "" : between) + name + "=forged.1.2";
    return pairs;
}

// The status line a forged protocol would start.
inline constexpr const char* kForgedProtocolQuery = "?i_SERVER_PROTOCOL=HTTP/1.1%20204%20No%20Content";

// The page's cookie (the companion's tag), and a visitor's try at its scope.
inline constexpr const char* kPersistPage = "<!vexil><iEq NAME=a VALUE=1><IPERSIST VAR=a>";
inline constexpr const char* kCookiePage = "<!vexil><iEq NAME=a VALUE=1 COOKIE=true>";
inline constexpr const char* kForgedScopeQuery = "?i_cookie_life=-1&i_cookie_path=/evil";

}  // namespace vexil::test
