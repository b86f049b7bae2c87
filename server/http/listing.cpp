/*
 * Answers a request for a folder with a listing of its entries, as an HTML page or as fixed-size
 * binary records. send_directory_listing checks the settings, opens the folder under the client's
 * account and picks the form. For HTML the entries are collected and sorted, Listing writes the
 * page through Spool into the file held in tcb->file_handle, and the finished file is measured and
 * sent with its length. Binary records go to the connection while the folder is read. The spool
 * file must exist before ClientAccount takes effect, and the entries only view texts that
 * EntryTexts or the settings keep alive.
 */
#include "server/http/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/core/config.h"
#include "server/core/counters.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/access.h"
#include "server/http/accounts.h"
#include "server/http/extension_points.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/http/urlmap.h"
#include "server/include/tcb.h"
#include "server/net/netio.h"

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    // vsnprintf returns the length the whole text needs, even when it was cut. Texts up to 511
    // bytes are done here; longer ones are formatted again into a string of the right size.
    const int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    // The first pass has used up the argument list, so it must be started anew.
    va_start(ap, fmt);
    vsnprintf(out.data(), out.size(), fmt, ap);
    va_end(ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string h(const std::string& text) { return html_text(text.c_str()); }

// Lower-cases ASCII letters. Keys of Descriptions are stored folded, so each look-up must fold its
// name as well.
std::string folded(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = ascii::lower(c);
    return out;
}

// A link path %-escaped so that it also stands as it is inside a quoted
// attribute: besides what escape_url escapes, "?" and ";" (they would cut
// the path short) and "&" and "'".
std::string link_escape(const std::string& path) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up are not mistaken for control characters; they pass
    // unchanged. "a b&c" becomes "a%20b%26c", and a "%" in a name becomes "%25".
    for (const unsigned char c : path) {
        if (c <= 0x20 || c == 0x7f || strchr("\"#%<>?;&'", c)) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

enum class Layout { kPlain, kTable };

// The values here stand for whatever the description file does not set.
struct Colors {
    std::string background = "#ffffff";
    std::string header = "#a4e1ff";
    std::string icons = "#ffffff";
    std::string odd = "#ffffd9";
    std::string even = "#ffffff";
};

// The texts of a listing's entries, in large blocks of their own. Tens of
// thousands of names as small blocks each would stay in the worker's heap
// once freed, kept from the system; blocks this large are mapped apart and
// go back to it whole as the listing ends.
class EntryTexts {
public:
    // The view stays valid as long as this object lives: blocks are never freed or resized, and
    // growth of blocks_ moves only the pointers to them. What is left of a block is given up when
    // the next text does not fit, and a text above 1 MiB gets a block of its own size.
    std::string_view keep(std::string_view text) {
        if (text.size() > room_) {
            const size_t size = std::max(kBlock, text.size());
            blocks_.push_back(std::make_unique<char[]>(size));
            free_ = blocks_.back().get();
            room_ = size;
        }
        char* at = free_;
        std::memcpy(at, text.data(), text.size());
        free_ += text.size();
        room_ -= text.size();
        return {at, text.size()};
    }

private:
    static constexpr size_t kBlock = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    // First unused byte of the newest block; room_ counts the bytes from there to its end.
    char* free_ = nullptr;
    size_t room_ = 0;
};

// Its texts are in an EntryTexts, in the settings of the request, or constant.
struct listing_entry {
    std::string_view name;
    std::string_view icon;  // empty: none
    std::string_view description;
    bool has_description = false;
    // Stays -1 for folders, which format_size shows as a dash.
    int64_t size = -1;
    time_t time = -1;
    bool folder = false;
};

// Description list: folded name -> description, the first line of a name winning.
using Descriptions = std::unordered_map<std::string, std::string>;

// --- the spool file --------------------------------------------------------

// The page collects here and goes to the spool file (tcb->file_handle) in
// large writes.
class Spool {
public:
    explicit Spool(TCB* tcb) : tcb_(tcb) {}

    // Must run before the first flush, which writes to the handle set here. O_EXCL together with
    // O_TMPFILE keeps the file from being linked to a name later.
    void create(const char* dir) {
        // Unnamed, so nothing is left behind whichever way the request ends.
        const int fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) fail("create", errno);
        tcb_->file_handle = fd;
    }
    // Text below the threshold stays in memory, so the page is complete in the file only after a
    // final flush.
    void write(const std::string& text) {
        buffer_ += text;
        if (buffer_.size() >= 64 * 1024) flush();
    }
    void flush() {
        size_t done = 0;
        // A write may take only part of the data, so the loop goes on from done. A result of 0 is
        // reported as a full disk, as repeating it could loop forever.
        while (done < buffer_.size()) {
            const ssize_t n = ::write(tcb_->file_handle, buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("write", n < 0 ? errno : ENOSPC);
            done += static_cast<size_t>(n);
        }
        buffer_.clear();
    }
    // Appends a whole file, 4,096 bytes at a time.
    void copy_file(const std::string& path) {
        // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
        // becoming the process's own.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) refuse_file_errno(path.c_str(), errno, tcb_);
        char block[4096];
        for (;;) {
            const ssize_t n = read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                close(fd);
                const std::string message =
                    "Failed to read file \"" + path_for_client(path.c_str(), tcb_) + "\".";
                die(500, message.c_str(), tcb_);
            }
            if (n == 0) break;
            // write can flush and fail. The descriptor is a plain int that no destructor closes,
            // so it is closed before the exception goes on.
            try {
                write(std::string(block, static_cast<size_t>(n)));
            } catch (...) {
                close(fd);
                throw;
            }
        }
        close(fd);
    }

private:
    [[noreturn]] void fail(const char* what, int code) {
        char message[128];
        snprintf(message, sizeof message, "Failed to %s dir index spoolfile, code = %d", what, code);
        trace("%s\n", message);
        die(500, message, tcb_);
    }
    TCB* tcb_;
    std::string buffer_;
};

// --- the description file ----------------------------------------------------

void trim_right(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

// For a text of blanks only the search gives npos, and the erase then empties the string.
void trim_left(std::string& s) { s.erase(0, s.find_first_not_of(" \t")); }

// Reads the file line by line (8,192 bytes at most a line) into `each`,
// which returns false to stop.
template <typename Each>
void read_lines(const std::string& path, Each each) {
    FILE* f = open_regular_file(path.c_str());
    // A file that cannot be opened counts as empty: callers keep an empty list or the default
    // colors.
    if (!f) return;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) >= 0) {
        std::string line(buf, std::min<size_t>(static_cast<size_t>(n), 8191));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!each(line)) break;
    }
    free(buf);
    fclose(f);
}

Descriptions read_descriptions(const std::string& path) {
    Descriptions list;
    read_lines(path, [&](std::string& line) {
        // Lines that begin with a blank are passed over without ending the list.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) return true;
        const size_t bar = line.find('|');
        // The first line without a bar ends the list, an empty line or "[Colors]" included, so the
        // sections after it are not taken for descriptions.
        if (bar == std::string::npos) return false;
        std::string name = line.substr(0, bar), text = line.substr(bar + 1);
        trim_right(name);
        // "a.txt  | <B>New</B>" gives the key "a.txt" and the text "<B>New</B>", which goes into
        // the page as HTML.
        trim_left(text);
        list.emplace(folded(name), text);
        return true;
    });
    return list;
}

// The section "Colors" of the description file, read as a profile.
Colors read_colors(const std::string& path) {
    Colors colors;
    bool in_colors = false;
    read_lines(path, [&](std::string& line) {
        trim_left(line);
        trim_right(line);
        if (!line.empty() && line[0] == '[') {
            const size_t end = line.find(']');
            // Any section header switches the state, so keys after "[Other]", or after a header
            // without "]", are ignored until "[Colors]" comes again.
            in_colors = end != std::string::npos &&
                        ascii::compareNoCase(line.substr(1, end - 1).c_str(), "Colors") == 0;
            return true;
        }
        const size_t eq = line.find('=');
        if (!in_colors || eq == std::string::npos) return true;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        trim_right(key);
        trim_left(value);
        // Longer values are cut at the limit. Unknown keys match no field, and the last line for a
        // key wins.
        const struct {
            const char* key;
            std::string* field;
            size_t limit;
        } fields[] = {{"Background", &colors.background, 63},
                      {"Header", &colors.header, 31},
                      {"Icons", &colors.icons, 31},
                      {"Odd Rows", &colors.odd, 31},
                      {"Even Rows", &colors.even, 31}};
        for (const auto& f : fields)
            if (ascii::compareNoCase(key.c_str(), f.key) == 0) *f.field = value.substr(0, f.limit);
        return true;
    });
    return colors;
}

// --- entries -----------------------------------------------------------------

bool hidden_name(const char* name) {
    // The entries "." and ".." begin with a dot too but do not count as hidden; make_listing_entry
    // deals with them by name.
    return name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Anything but a regular file or a folder (devices, FIFOs, sockets, dangling links).
bool system_file(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode); }

// The request's URL without the parameters put back onto it.
std::string base_url(TCB* tcb) {
    // With the URL "/docs/;a=1" and the parameters "a=1", the suffix ";a=1" is cut and "/docs/"
    // remains. A URL without that ending is left whole.
    std::string url = tcb->url;
    if (tcb->url_params[0]) {
        const std::string suffix = std::string(";") + tcb->url_params;
        if (url.size() >= suffix.size() &&
            url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0)
            url.resize(url.size() - suffix.size());
    }
    if (url.empty()) url = "/";
    return url;
}

// ".." is listed only when the parent URL maps to an existing folder (or to
// something other than a document); the root has no parent URL.
bool parent_listed(const std::string& url, TCB* tcb) {
    if (url == "/") return false;
    char buf[4096];
    snprintf(buf, sizeof buf, "%s..", url.c_str());
    normalize_url(buf);
    // map_url works in buf itself: for a document it leaves the file path there, which the stat
    // below needs.
    if (map_url(buf, sizeof buf, tcb) != kMapDocument) return true;
    strip_trailing_slash(buf);
    struct stat st;
    const char* name = strrchr(buf, '/');
    // A parent folder whose own name begins with a dot is left out, like hidden entries.
    return stat(buf, &st) == 0 && !system_file(st) && !(name && hidden_name(name + 1));
}

// Null for a type outside this table; the caller then shows the type itself.
const char* program_description(const std::string& type) {
    static const struct {
        const char* type;
        const char* text;
    } kinds[] = {
        {"wwwserver/redirection", "Internet Shortcut"}, {"wwwserver/imagemap", "Image Map"},
        {"wwwserver/wincgi", "Windows CGI Program"},    {"wwwserver/doscgi", "DOS CGI Program"},
        {"wwwserver/shellcgi", "Standard CGI Program"}, {"wwwserver/tvapi", "TVAPI Server Extension"},
        {"wwwserver/isapi", "ISAPI Server Extension"}};
    for (const auto& k : kinds)
        if (type == k.type) return k.text;
    return nullptr;
}

// Returns false for an entry that is to be left out. On true, e has at least its name and folder
// flag; without fancy indexing nothing more is filled in, so the type, icon and title work is
// skipped.
bool make_listing_entry(const std::string& folder, int dir_fd, const char* name,
                        const Descriptions& descriptions, const std::string& url, EntryTexts& texts, TCB* tcb,
                        listing_entry* e) {
    // 1.
    if (strcmp(name, ".") == 0 || hidden_name(name)) return false;
    const bool parent = strcmp(name, "..") == 0;
    if (parent && !parent_listed(url, tcb)) return false;
    // 2.
    struct stat st;
    // Links are followed, so a link to a folder is listed as a folder and a dangling link fails
    // here and is dropped.
    if (fstatat(dir_fd, name, &st, 0) != 0 || system_file(st) || is_ignored(name)) return false;
    // 3.
    e->name = texts.keep(name);
    e->folder = S_ISDIR(st.st_mode);
    const Config& c = g_config;
    if (!c.fancy_indexing) return true;
    e->time = st.st_mtime;
    // 4.
    const std::string type = content_type_of(name);
    if (e->folder) {
        e->icon = parent ? c.pardir_icon : c.subdir_icon;
    } else {
        e->size = st.st_size;
        // With no icon for the type the view stays empty, and write_listing_body falls back to
        // default_icon.
        if (const char* icon = icon_for_type(type.c_str())) e->icon = icon;
    }
    // 5.
    const auto listed = descriptions.find(folded(name));
    std::string title;
    if (listed != descriptions.end()) {
        // Copied because the Descriptions map is gone before the page is written.
        e->description = texts.keep(listed->second);
    } else if (c.extract_html && !e->folder && type == "text/html" &&
               extract_html_title((folder + "/" + name).c_str(), &title)) {
        e->description = texts.keep(h(title));
    } else if (c.display_content_type) {
        if (e->folder) {
            // The parent entry gets no description unless the list names "..".
            if (parent) return true;
            e->description = "Folder (sub-directory)";
        } else if (const char* text = program_description(type)) {
            e->description = text;
        } else {
            e->description = texts.keep("<I>" + h(type) + "</I>");
        }
    } else {
        return true;
    }
    e->has_description = true;
    return true;
}

// Puts ".." first, then folders, then files, each by name without case: "..", "Zoo", "a.txt",
// "B.txt". Names equal but for case fall back to byte order, so distinct names never compare as
// equal and the result does not depend on the folder's order.
bool compare_listing_entries(const listing_entry& a, const listing_entry& b) {
    const bool ap = a.name == "..", bp = b.name == "..";
    if (ap != bp) return ap;
    if (a.folder != b.folder) return a.folder;
    const int c = ascii::compareNoCase(a.name, b.name);
    return c != 0 ? c < 0 : a.name < b.name;
}

// --- the HTML page -------------------------------------------------------------

struct Listing {
    TCB* tcb;
    std::string folder;
    std::string url;  // without parameters, ends in "/"
    Layout layout;
    // Set when the layout is the one the settings would choose. Folder links then carry no
    // "?table" or "?plain"; otherwise they do, so that the reader's choice lasts while browsing.
    bool default_layout;
    Colors colors;
    Spool& spool;

    const char* layout_name() const { return layout == Layout::kTable ? "table" : "plain"; }
    std::string file(const std::string& name) const { return folder + "/" + name; }

    void write_listing_header() {
        const Config& c = g_config;
        // 1.
        if (c.fancy_indexing && !c.heading_name.empty()) {
            // An HTML heading file replaces the whole header, so it must bring its own <HTML> and
            // <BODY> tags, and the link that switches the layout is not written.
            for (const char* ext : {".html", ".htm"}) {
                if (!exists(file(c.heading_name + ext))) continue;
                spool.copy_file(file(c.heading_name + ext));
                return;
            }
        }
        // 2.
        const std::string shown = h(tcb->url);
        spool.write(format("<HTML><HEAD><TITLE>Directory of %s</TITLE></HEAD>\r\n", shown.c_str()));
        spool.write(format("<BODY BGCOLOR=\"%s\">\r\n<CENTER><H2>Directory of %s</H2>\r\n",
                           h(colors.background).c_str(), shown.c_str()));
        const bool table = layout == Layout::kTable;
        // Uses the URL without parameters, whereas the title above shows the full one.
        spool.write(format("<A HREF=\"%s?%s\"><i>Switch to %s</i></a>\r\n", link_escape(url).c_str(),
                           table ? "plain" : "table", table ? "plain format" : "table format"));
        spool.write("</CENTER><P>\r\n");
        if (c.fancy_indexing && !c.heading_name.empty() && exists(file(c.heading_name + ".txt"))) {
            spool.write("<PRE>");
            spool.copy_file(file(c.heading_name + ".txt"));
            spool.write("</PRE>\r\n");
        }
    }

    std::string time_text(time_t t) const {
        // Seventeen blanks are as wide as the plain form, such as "05-Mar-07 09:30" with two
        // blanks after it, so the columns that follow stay in line.
        if (t == -1) return std::string(17, ' ');
        struct tm tm;
        if (!localtime_r(&t, &tm)) return std::string(17, ' ');
        // tm_year counts from 1900: for 2007 it is 107, which gives 2007 in the table and 07 in
        // the plain layout.
        const int year = layout == Layout::kTable ? tm.tm_year + 1900 : tm.tm_year % 100;
        return format(layout == Layout::kTable ? "%02d-%s-%04d %02d:%02d  " : "%02d-%s-%02d %02d:%02d  ",
                      tm.tm_mday, kMonthNames[tm.tm_mon], year, tm.tm_hour, tm.tm_min);
    }

    void write_listing_body(const std::vector<listing_entry>& entries) {
        const Config& c = g_config;
        const bool fancy = c.fancy_indexing != 0, table = layout == Layout::kTable;
        // 1.
        if (!fancy) {
            spool.write("<UL>");
        } else if (table) {
            spool.write("<CENTER>\r\n<TABLE CELLSPACING=0 CELLPADDING=2 WIDTH=100%>\r\n");
            spool.write(
                format("<TR BGCOLOR=\"%s\"><TH NOWRAP ALIGN=LEFT BGCOLOR=\"%s\"><TH NOWRAP ALIGN=LEFT>Name"
                       "<TH NOWRAP ALIGN=LEFT>Last Modified<TH NOWRAP ALIGN=LEFT>Size"
                       "<TH NOWRAP ALIGN=LEFT>Description\r\n",
                       h(colors.header).c_str(), h(colors.icons).c_str()));
        } else {
            spool.write("<PRE>");
            spool.write(format("<IMG SRC=\"/~icons/%s\" ALT=\"\"> ", h(c.blank_icon).c_str()));
            spool.write("Name                   Last modified     Size  Description</PRE>\r\n<HR>\r\n<PRE>");
        }
        size_t row = 0;
        for (const listing_entry& e : entries) {
            // 2.
            std::string anchor, shown;
            if (e.name == "..") {
                char parent[4096];
                snprintf(parent, sizeof parent, "%s..", url.c_str());
                normalize_url(parent);
                std::string link = parent;
                // A folder link needs its final slash, or relative links on the page behind it
                // would resolve one level too high.
                if (link.empty() || link.back() != '/') link += '/';
                link = link_escape(link);
                anchor = default_layout ? format("<A HREF=\"%s\">", link.c_str())
                                        : format("<A HREF=\"%s?%s\">", link.c_str(), layout_name());
                shown = "Parent Directory";
            } else {
                shown = std::string(e.name) + (e.folder ? "/" : "");
                // Cut before escaping, so that no character reference is split. The link below
                // still carries the whole name.
                if (layout == Layout::kPlain && shown.size() > 21) shown = shown.substr(0, 21) + ">";
                std::string link = link_escape(url + std::string(e.name) + (e.folder ? "/" : ""));
                if (e.folder && !default_layout) link += std::string("?") + layout_name();
                anchor = format("<A NAME=\"%s\" HREF=\"%s\">", link_escape(std::string(e.name)).c_str(),
                                link.c_str());
            }
            const std::string label = (e.name == ".." ? shown : h(shown)) + "</A>";
            // 3.
            if (!fancy) {
                spool.write("<LI> " + anchor + " " + label + "\r\n");
                continue;
            }
            // 4.
            std::string line;
            if (table) {
                line += format("<TR BGCOLOR=\"%s\">", h(row % 2 == 0 ? colors.even : colors.odd).c_str());
                line += format("<TD VALIGN=TOP ALIGN=LEFT NOWRAP BGCOLOR=\"%s\">", h(colors.icons).c_str());
            }
            ++row;
            if (c.icons_are_links) line += anchor;
            const std::string_view icon = !e.icon.empty() ? e.icon : std::string_view(c.default_icon);
            if (!icon.empty())
                line += format("<IMG SRC=\"/~icons/%s\" BORDER=NONE ALIGN=MIDDLE ALT=\"\">",
                               h(std::string(icon)).c_str());
            if (c.icons_are_links) line += "</A>";
            if (table) line += "<TD VALIGN=TOP ALIGN=LEFT NOWRAP>";
            line += " " + anchor + label;
            // The plain columns line up by what the reader sees, however
            // long the escaped name is.
            const size_t width = shown.size() + 4;
            // Fills each name to 23 visible characters: "a.txt" has 5, so width is 9 and 18 blanks
            // follow; a cut name has 22 and gets one.
            if (!table && width < 27) line.append(27 - width, ' ');
            if (table) line += "<TD VALIGN=TOP ALIGN=LEFT NOWRAP>";
            line += time_text(e.time);
            if (table) line += "<TD VALIGN=TOP ALIGN=LEFT NOWRAP>";
            line += format_size(e.size) + "  ";
            if (table) line += "<TD VALIGN=TOP ALIGN=LEFT>";
            // Written as it is, because make_listing_entry has already escaped what did not come
            // from the description list.
            if (e.has_description) line += e.description;
            if (table) line += "</TR>";
            spool.write(line + "\r\n");
        }
        // 5.
        if (!fancy)
            spool.write("</UL>\r\n");
        else if (table)
            spool.write("</TABLE>\r\n</CENTER>\r\n");
        else
            spool.write("</PRE>\r\n");
    }

    void write_listing_footer() {
        const Config& c = g_config;
        const std::string admin = h(tcb->server_admin ? tcb->server_admin : "");
        const std::string closing =
            format("\n%s<A HREF=\"mailto:%s\"><I>%s</I></A>\n", layout == Layout::kTable ? "<P>" : "<HR>",
                   admin.c_str(), admin.c_str());
        // An HTML readme takes the place of the administrator's mail line, while a text readme is
        // put in front of it.
        if (!c.readme_name.empty()) {
            for (const char* ext : {".html", ".htm"}) {
                if (!exists(file(c.readme_name + ext))) continue;
                if (layout == Layout::kPlain) spool.write("<HR>\r\n");
                spool.copy_file(file(c.readme_name + ext));
                return;
            }
            if (exists(file(c.readme_name + ".txt"))) {
                spool.write("<HR>\r\n<PRE>");
                spool.copy_file(file(c.readme_name + ".txt"));
                spool.write("</PRE>\n");
            }
        }
        spool.write(closing);
    }
};

void send_html_listing(const std::string& folder, DIR* dir, Spool& spool, TCB* tcb) {
    const Config& c = g_config;
    const std::string url = base_url(tcb);
    // a.
    const std::string description_file = c.description_name.empty() ? "" : folder + "/" + c.description_name;
    // Declared before the entries because their names and descriptions point into it.
    EntryTexts texts;
    std::vector<listing_entry> entries;
    {
        // The block ends the life of the description map before sorting and writing begin; the
        // entries have their own copies by then.
        const Descriptions descriptions =
            description_file.empty() ? Descriptions{} : read_descriptions(description_file);
        // b.
        while (dirent* d = readdir(dir)) {
            listing_entry e;
            if (make_listing_entry(folder, dirfd(dir), d->d_name, descriptions, url, texts, tcb, &e))
                entries.push_back(std::move(e));
        }
    }
    // c.
    std::sort(entries.begin(), entries.end(), compare_listing_entries);
    // d.
    const Layout fallback = c.html3_tables ? Layout::kTable : Layout::kPlain;
    Layout layout = fallback;
    if (ascii::compareNoCase(tcb->query_string, "table") == 0) layout = Layout::kTable;
    if (ascii::compareNoCase(tcb->query_string, "plain") == 0) layout = Layout::kPlain;
    Listing listing{tcb,
                    folder,
                    url,
                    layout,
                    layout == fallback,
                    description_file.empty() ? Colors{} : read_colors(description_file),
                    spool};
    listing.write_listing_header();
    listing.write_listing_body(entries);
    if (c.fancy_indexing) listing.write_listing_footer();
    listing.spool.write("</BODY></HTML>\n");
    // Without this the last part of the page, up to 64 KB, would still be in memory when the file
    // is measured and sent.
    listing.spool.flush();
    // e.
    if (c.fancy_indexing) {
        // Writing has left the file position at the end, so it goes back to the start for the post
        // processors. The content type is changed just for their run and set to text/html
        // afterwards.
        lseek(tcb->file_handle, 0, SEEK_SET);
        copy_text(tcb->content_type, sizeof tcb->content_type, "wwwserver/html-ssi");
        if (g_extension_points.run_post_processors) g_extension_points.run_post_processors(nullptr, tcb);
        lseek(tcb->file_handle, 0, SEEK_SET);
    }
    // f.
    copy_text(tcb->content_type, sizeof tcb->content_type, "text/html");
    // Measured only now, because the post processors may have changed the length of the page.
    struct stat st;
    if (fstat(tcb->file_handle, &st) != 0) st.st_size = 0, st.st_mtime = time(nullptr);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    set_reply_length(size, tcb);
    http_timestr(st.st_mtime, tcb->last_modified);
    if (tracing(kTraceRequests)) trace("-- REPLY (DIR INDEX) --\n");
    tcb->time_end = file_time_now();
    // An HTTP/0.9 reply is the bare body, without status line or headers.
    if (!tcb->http09) send_http_header(tcb, 1);
    tcb->bytes_sent = 0;
    nwrite_file(tcb->file_handle, 0, size, tcb);
    close(tcb->file_handle);
    // Marks the handle as closed, so that a later close cannot hit a descriptor number given out
    // again.
    tcb->file_handle = -1;
    tcb->status = 200;
}

// --- the binary listings -------------------------------------------------------

void put32(std::string& out, uint32_t v) {
    // Lowest byte first whatever the machine's order: 0x11223344 goes out as 44 33 22 11.
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

void put64(std::string& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

// NUL-padded to width, keeping at least one NUL.
void put_text(std::string& out, const std::string& text, size_t width) {
    // In a field of 260 bytes at most 259 are text. width must be at least 1, or the subtraction
    // wraps.
    const size_t n = std::min(text.size(), width - 1);
    out.append(text, 0, n);
    out.append(width - n, '\0');
}

// Times before 1970 become 0, and those beyond 32 bits the largest value, rather than wrapping.
uint32_t c_time32(int64_t t) { return t < 0 ? 0 : t > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(t); }

// Converts Unix seconds to Windows file time, 100-nanosecond steps since 1601. Time 0 gives
// 116444736000000000; anything before 1601 gives 0.
uint64_t file_time(int64_t t) {
    const int64_t since_1601 = t + 11644473600ll;
    return since_1601 < 0 ? 0 : static_cast<uint64_t>(since_1601) * 10000000ull;
}

struct FileFacts {
    // False when the entry could not be examined; its record is still sent, with zeros and
    // "<unknown>" owners.
    bool known = false;
    bool folder = false;
    uint32_t attributes = 0;
    int64_t created = 0, accessed = 0, written = 0;
    uint64_t size = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

FileFacts file_facts(int dir_fd, const char* name) {
    FileFacts f;
    struct statx sx;
    // The second call describes the link itself when its target cannot be reached, so a dangling
    // link still gets real facts here, unlike in the HTML listing.
    if (statx(dir_fd, name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 &&
        statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return f;
    f.known = true;
    f.folder = S_ISDIR(sx.stx_mode);
    // The bits follow the Windows file attributes: 0x10 for a folder, 0x20 for anything else, plus
    // 0x01 when the owner may not write and 0x02 for a dot name. A read-only dot file gets 0x23.
    f.attributes = f.folder ? 0x10 : 0x20;
    if (!(sx.stx_mode & S_IWUSR)) f.attributes |= 0x01;
    if (hidden_name(name)) f.attributes |= 0x02;
    // Not every file system records a creation time; the time of the last status change stands in
    // for it.
    f.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    f.accessed = sx.stx_atime.tv_sec;
    f.written = sx.stx_mtime.tv_sec;
    f.size = f.folder ? 0 : sx.stx_size;
    f.uid = sx.stx_uid;
    f.gid = sx.stx_gid;
    return f;
}

void write_owner_record(const FileFacts& f, std::string& out) {
    std::string user = "<unknown>", group = "<unknown>", user_domain, group_domain;
    if (f.known) {
        std::vector<char> buf(16384);
        struct passwd pw, *pwp = nullptr;
        struct group gr, *grp = nullptr;
        // The name is copied into user before getgrgid_r reuses the same buffer. "<noname>" means
        // the entry was examined but its id has no account.
        user = getpwuid_r(f.uid, &pw, buf.data(), buf.size(), &pwp) == 0 && pwp ? pw.pw_name : "<noname>";
        group = getgrgid_r(f.gid, &gr, buf.data(), buf.size(), &grp) == 0 && grp ? gr.gr_name : "<noname>";
        if (pwp) user_domain = local_domain_name();
        if (grp) group_domain = local_domain_name();
    }
    // Four fields of 64 bytes, so the owner part adds 256 bytes to either kind of record.
    put_text(out, user, 64);
    put_text(out, user_domain, 64);
    put_text(out, group, 64);
    put_text(out, group_domain, 64);
}

void send_binary_listing(DIR* dir, bool w32, TCB* tcb) {
    copy_text(tcb->content_type, sizeof tcb->content_type,
              w32 ? "application/x-binw32-directory" : "application/x-binary-directory");
    // Records leave as the folder is read, so their total is not known when the header goes out.
    tcb->content_length = -1;
    tcb->time_end = file_time_now();
    if (!tcb->http09) send_http_header(tcb, 1);
    tcb->bytes_sent = 0;
    std::string record;
    // Each entry readdir returns gets a record, in the folder's own order; a dot name only sets an
    // attribute bit.
    while (dirent* d = readdir(dir)) {
        const FileFacts f = file_facts(dirfd(dir), d->d_name);
        record.clear();
        put32(record, f.attributes);
        if (w32) {
            put64(record, file_time(f.created));
            put64(record, file_time(f.accessed));
            put64(record, file_time(f.written));
            // High half first, the reverse of put64, as WIN32_FIND_DATA orders its two size
            // fields.
            put32(record, static_cast<uint32_t>(f.size >> 32));
            put32(record, static_cast<uint32_t>(f.size));
            put32(record, 0);
            put32(record, 0);
            put_text(record, d->d_name, 260);
            put_text(record, "", 14);
            // Brings 318 bytes to 320, the padded size of the ANSI WIN32_FIND_DATA. With the owner
            // part a record has 576 bytes.
            record.append(2, '\0');
        } else {
            put32(record, c_time32(f.created));
            put32(record, c_time32(f.accessed));
            put32(record, c_time32(f.written));
            // Sizes of 4 GiB and more show as the largest 32-bit value.
            put32(record, f.size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(f.size));
            put_text(record, d->d_name, 260);
        }
        write_owner_record(f, record);
        nwrite(record.data(), record.size(), tcb);
    }
    nflush(tcb);
    tcb->status = 200;
}

}  // namespace

// Each result below 10,000 MB takes five visible columns; "&lt;" counts as one.
std::string format_size(int64_t size) {
    if (size == -1) return "    -";
    if (size == 0) return "   0K";
    if (size < 1024) return "  &lt;1K";
    // The limit is the last size that rounds to 1023K: 1048063 + 512 is 1048575. One byte more
    // would round to 1024K and is shown as 1M instead.
    if (size <= 1048063) return format("%4dK", static_cast<int>((size + 512) / 1024));
    return format("%4dM", static_cast<int>((size + 524288) / 1048576));
}

const char* icon_for_type(const char* type) {
    const std::vector<ConfigPair>& map = g_config.icon_map;
    for (const ConfigPair& p : map)
        if (ascii::compareNoCase(p.name.c_str(), type) == 0) return p.value.c_str();
    const char* slash = strchr(type, '/');
    if (!slash) {
        trace("Illegal Content-Type: \"%s\" in request (no '/')\n", type);
        return nullptr;
    }
    const std::string family = std::string(type, static_cast<size_t>(slash - type) + 1) + "*";
    for (const ConfigPair& p : map)
        if (ascii::compareNoCase(p.name.c_str(), family.c_str()) == 0) return p.value.c_str();
    return nullptr;
}

bool is_ignored(const char* name) {
    // wildcard_match reports a match with 0.
    for (const std::string& pattern : g_config.ignore_list)
        if (wildcard_match(name, pattern.c_str(), 1) == 0) return true;
    return false;
}

bool extract_html_title(const char* path, std::string* title) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    char head[1024];
    ssize_t n;
    // Only the first 1,023 bytes are looked at: a title that starts later is not found, and one
    // that runs past them is cut.
    do n = read(fd, head, 1023);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    const std::string text(head, static_cast<size_t>(n));
    size_t at = std::string::npos;
    for (size_t i = 0; i + 7 <= text.size(); ++i)
        if (ascii::compareNoCaseN(text.c_str() + i, "<TITLE>", 7) == 0) {
            at = i + 7;
            break;
        }
    if (at == std::string::npos) return false;
    title->clear();
    for (size_t i = at; i < text.size() && text[i] != '<'; ++i) {
        // A line break and the blanks after it become one space, so "My", a line break and "
        // Page" read "My Page". The NUL test is needed because strchr also finds the terminator of
        // its list.
        if (text[i] != '\r' && text[i] != '\n') {
            *title += text[i];
            continue;
        }
        while (i + 1 < text.size() && strchr(" \t\r\n", text[i + 1]) && text[i + 1] != '\0') ++i;
        *title += ' ';
    }
    return true;
}

void send_directory_listing(const char* folder, TCB* tcb) {
    const Config& c = g_config;
    // 1.
    if (!tcb->raw_get && !c.enable_indexing) {
        log_access_failure("browsing disabled server-wide", tcb->url, tcb);
        die(403, "Directory browsing is disabled on this server", tcb);
    }
    // raw_get outweighs the query string: such a request gets the w32 records whatever its query
    // says.
    const bool binary = !tcb->raw_get && ascii::compareNoCase(tcb->query_string, "binary") == 0;
    const bool w32 = tcb->raw_get || ascii::compareNoCase(tcb->query_string, "binw32") == 0;
    Spool spool(tcb);
    // The spool is the server's own file in its private TempDir, made before
    // the client's account takes over the file access.
    if (!tcb->head_only && !binary && !w32) spool.create(c.temp_dir.c_str());
    // 2.
    ClientAccount account(tcb);
    // 3.
    DirHandle dir(opendir(folder));
    // EINVAL is reported as a refusal of access; other codes pass through unchanged.
    if (!dir) refuse_file_errno(folder, errno == EINVAL ? EACCES : errno, tcb);
    // 4.
    g_counters->directory_listings++;
    copy_text(tcb->content_type, sizeof tcb->content_type, "text/html");
    tcb->status = 200;
    // 5.
    if (tcb->head_only) {
        tcb->content_length = -1;
        tcb->time_end = file_time_now();
        if (!tcb->http09) send_http_header(tcb, 1);
        tcb->bytes_sent = -1;
        return;
    }
    // 6. and 7.
    if (binary || w32) return send_binary_listing(dir.get(), w32, tcb);
    // 8.
    send_html_listing(folder, dir.get(), spool, tcb);
}
