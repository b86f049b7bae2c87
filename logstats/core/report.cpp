/*
 * Turns the texts and host rows of a finished scan into one HTML page and stores it on disk.
 * ReportText escapes the identity, URL filter, date and row cells through HtmlEscape, then appends
 * the page line by line to an Html buffer, which turns line ends into CR LF. WriteReport builds
 * that whole text before it opens the target, then loops until all bytes are out. Nothing is kept
 * between calls.
 */
#include "logstats/core/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/text/html.h"

namespace morvat {

// Replaces control bytes first and escapes markup second, so markup::escape gets no NUL. The five
// bytes h, NUL, 0x01, s, t come out as h, two replacement characters, s, t.
std::string HtmlEscape(const std::string& text) {
    // A control byte (a NUL from a broken request) cannot stand in HTML: it
    // shows as the replacement character.
    std::string shown;
    // A lower bound: a replaced byte grows into the three UTF-8 bytes of U+FFFD.
    shown.reserve(text.size());
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // byte without this cast.
        const auto b = static_cast<unsigned char>(c);
        // A tab stays; CR and LF are replaced too, so an escaped value cannot break a line of the
        // report.
        if ((b < 0x20 && c != '\t') || b == 0x7f)
            shown += "\xEF\xBF\xBD";
        else
            shown += c;
    }
    return markup::escape(shown);
}

namespace {

class Html {
public:
    // A line of the report; "\n" in `s` becomes CR LF.
    Html& operator<<(const std::string& s) {
        for (char c : s) {
            // A CR goes in whatever stands before the LF, so callers must pass a bare "\n"; "\r\n"
            // would end as CR CR LF.
            if (c == '\n') out += '\r';
            out += c;
        }
        return *this;
    }
    std::string out;
};

// Three cells, to match the colspan of Heading and the cells of kSpacer; `middle` is the width of
// the gap between label and value.
std::string Row(const std::string& label, const std::string& value, int middle = 40) {
    return "<tr><td>" + label + "</td><td width=" + std::to_string(middle) + "></td><td ALIGN=\"RIGHT\">" +
           value + "</td></tr>\n";
}

const char* const kSpacer = "<tr><td height=10> </td><td width=40></td><td ALIGN=\"RIGHT\"> </td></tr>\n";

std::string Heading(const std::string& caption) {
    return "<tr><td colspan=\"3\"><b><font size=\"+1\">" + caption + "</font></b></td></tr>\n";
}

}  // namespace

std::string ReportText(const ReportInput& in) {
    const std::string id = HtmlEscape(in.identity), url = HtmlEscape(in.urlFilter);
    const StatsTexts& t = in.texts;
    Html h;
    h << "<HTML>\n";
    h << (id.empty() ? std::string("<HEAD><TITLE>Summary Statistics</TITLE></HEAD>\n")
                     : "<HEAD><TITLE>Summary Statistics for " + id + "</TITLE></HEAD>\n");
    h << "<BODY bgcolor=\"#FFFFFF\">\n";
    if (!id.empty() && !url.empty())
        h << "<H2>Morvatch for " + id + " <br>\"" + url + "\"</H2>\n";
    else if (!id.empty())
        h << "<H2>Morvatch for " + id + "</H2>\n";
    else if (!url.empty())
        h << "<H2>Morvatch <br>\"" + url + "\"</H2>\n";
    else
        h << "<H2>Morvatch</H2>\n";
    h << "<p><font size=-2 face=\"Arial,Helv\">" + HtmlEscape(in.date) + "</font><p>\n";
    h << "<table bgcolor=\"#99CCFF\"><tr><td><table CELLSPACING=0 CELLPADDING=0><font "
         "face=\"Arial,Helv\">\n";
    h << Heading("Today");
    h << Row("Requests:", t.todayRequests);
    h << kSpacer;
    h << Heading(t.sevenDayCaption);
    h << Row("Requests:", t.sevenDayRequests);
    h << Row("New Unique Hosts:", t.newUniqueHosts, 10);
    h << kSpacer;
    h << Heading(t.periodCaption);
    h << Row("Home Page Requests:", t.homePage);
    h << Row("Index Documents:", t.indexDocuments);
    h << Row("Other Documents:", t.otherDocuments);
    h << Row("Total Requests Served:", t.totalServed);
    h << kSpacer;
    h << Row("Client Errors:", t.clientErrors);
    h << Row("Server Errors:", t.serverErrors);
    h << kSpacer;
    h << Row("Average Requests Per Hour:", t.averagePerHour);
    h << Row("Average Requests Per Day:", t.averagePerDay);
    h << Row("Unique Hosts Visiting:", t.uniqueHosts);
    h << kSpacer;
    h << "</font></table></td></tr>\n<tr><td>";
    h << "<table CELLSPACING=0 CELLPADDING=0><font face=\"Arial,Helv\">\n";
    h << "<tr><td colspan=\"3\"><b><font size=\"+1\">Requests by Host</font></b></td></tr>\n";
    const std::string gap =
        "<tr><td height=5></td><td width=10></td><td></td><td width=20></td><td></td></tr>\n";
    h << gap;
    h << "<tr><td>Host</td><td width=10></td><td>Requests</td><td width=20></td><td>Bytes</td></tr>\n";
    h << gap;
    for (const ReportRow& r : in.rows)
        h << "<tr><td>" + HtmlEscape(r.host) + "</td><td width=10></td><td ALIGN=\"RIGHT\">" +
                 HtmlEscape(r.requests) + "</td><td width=20></td><td ALIGN=\"RIGHT\">" +
                 HtmlEscape(r.bytes) + "</td></tr>\n";
    // Closes the host table, its cell and the outer table.
    h << "</font></table></td></tr>\n</table>\n";
    h << "</BODY>\n";
    h << "</HTML>\n";
    // h.out is a member of a local, which a plain return would copy; the move hands the buffer
    // over.
    return std::move(h.out);
}

// `error` may be null; the return value alone then tells of a failure.
bool WriteReport(const std::string& path, const ReportInput& in, std::string* error) {
    const std::string text = ReportText(in);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // write may take fewer bytes than offered, so `done` marks where the next call goes on.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // Interrupted before any byte went out: the same range is offered again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The reason is fetched before close, which may change errno. A write of 0 bytes sets
            // no errno, so ENOSPC stands for it.
            if (error) *error = std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write as late as close, so its result decides too.
    if (::close(fd) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace morvat
