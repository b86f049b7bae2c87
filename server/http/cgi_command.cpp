// The command line of a CGI program: its template's words and escapes, and
// the query as the ~a escape hands it over.
#include <cstring>
#include <string>
#include <vector>

#include "server/core/text.h"
#include "server/http/cgi.h"

namespace {

// Root keeps its slash: "/a/b" gives "/a" and "/a" gives "/". A path without a slash gives "",
// which leaves the program in the server's own directory.
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string escape_cgi_argument(const char* query) {
    if (!query || !*query) return "";
    std::string out = query;
    // A query with '=' stays encoded, so an escaped '&' or '=' inside a value can still be told
    // from a separator.
    if (!std::strchr(query, '=')) {
        // Plus signs go first: "a+b%2Bc" becomes "a b+c", while the other order would turn the
        // decoded plus into a blank too.
        plus_to_space(out.data());
        unescape_url(out.data());
        // Decoding works in the string's own buffer, so the size must be cut back to the
        // terminator.
        out.resize(std::strlen(out.c_str()));
    }
    return out;
}

CgiCommand expand_cgi_template(const char* templ, const CgiTemplateValues& v) {
    // Words first, so that nothing an escape brings in can split or join them.
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (const char* c = templ; *c; ++c) {
        if (*c == '"') {
            // Quotes are dropped and may open mid-word: x"a b"c is the one word xa bc. An unclosed
            // quote runs to the template's end.
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (*c == ' ' || *c == '\t')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += *c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);

    CgiCommand cmd;
    const bool sets_directory = v.kind == 2 || v.kind == 4;
    bool shell_seen = false;
    for (const std::string& w : words) {
        std::string out;
        for (size_t i = 0; i < w.size(); ++i) {
            if (w[i] != '~') {
                out += w[i];
                continue;
            }
            // A '~' that ends the word yields 0 and falls to the default, which keeps it.
            const char e = i + 1 < w.size() ? ascii::lower(w[++i]) : 0;
            switch (e) {
                case 'a':
                    out += v.argument;
                    break;
                case 'i':
                    out += v.input;
                    break;
                case 'j':
                    out += v.batch;
                    break;
                case 'o':
                    out += v.output;
                    break;
                case 'v':
                    out += v.profile;
                    break;
                case 'x':
                    out += v.option;
                    break;
                case 'p':
                    // When the program is the shell itself, "~s ~p" gives one argument, not two.
                    // This holds only if ~s came earlier in the template.
                    if (shell_seen && ascii::compareNoCase(v.program.c_str(), v.shell.c_str()) == 0) break;
                    out += v.program;
                    // The last ~p or ~s expanded decides the directory.
                    if (sets_directory) cmd.directory = directory_of(v.program);
                    break;
                case 's':
                    out += v.shell;
                    shell_seen = true;
                    if (sets_directory) cmd.directory = directory_of(v.shell);
                    break;
                default:
                    // "~~" gives one '~'; an unknown letter after '~' is dropped.
                    out += '~';
                    break;
            }
        }
        if (!out.empty()) cmd.argv.push_back(std::move(out));
    }
    return cmd;
}
