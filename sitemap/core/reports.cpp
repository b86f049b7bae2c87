/*
 * Turns activity figures, domain counts and log requests into report texts, and writes finished
 * HTML to disk. Rows are put in order first (SortDomainRows, LogRows), as the HTML builders print
 * them in the order given. Those builders escape the texts they are handed, so callers pass them
 * unescaped. The functions share no state, and LogRows finds names only through the lookup it is
 * given.
 */
#include "sitemap/core/reports.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <QDateTime>
#include <QLocale>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>

#include "platform/text/ascii.h"

namespace lorvish {

namespace {

QString dateText(std::time_t t) {
    // English month names, as the report is written.
    return QLocale(QLocale::English)
        .toString(QDateTime::fromSecsSinceEpoch(t).date(), QStringLiteral("MMMM dd, yyyy"));
}

QString printed(const char* format, auto... args) {
    char line[2048];
    std::snprintf(line, sizeof line, format, args...);
    return QString::fromUtf8(line);
}

QString head(const char* title, const QString& linkText) {
    return QStringLiteral(
               "<HTML>\n<HEAD><TITLE>%1</TITLE></HEAD>\n<BODY>\n<H1><CENTER>%1 for %2</CENTER></H1>\n")
        .arg(QLatin1String(title), HtmlEscaped(linkText));
}

const char* const kTail = "</PRE>\n<HR>\n</BODY>\n</HTML>\n";

bool startsWithAddress(const std::string& host) {
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (i >= host.size() || host[i++] != '.')) return false;
        const std::size_t from = i;
        while (i < host.size() && ascii::isDigit(host[i])) ++i;
        if (i == from) return false;
    }
    return true;
}

}  // namespace

QString KilobytesFigure(std::uint32_t bytes) {
    if (bytes > 0 && bytes < 1024) return QStringLiteral("< 1");
    // Rounds on the remainder: 1535 leaves 511 and gives 1, 1536 leaves 512 and gives 2. Adding
    // 512 before dividing could overflow near the top of the range.
    return QString::number(bytes / 1024 + (bytes % 1024 >= 512 ? 1 : 0));
}

QString HtmlEscaped(const QString& s) {
    QString out;
    // One pass over the source, so that the '&' of an entity just added is not escaped again.
    for (QChar c : s) {
        if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("&quot;");
        else
            out += c;
    }
    return out;
}

QString RecentTitle(int days) { return QStringLiteral("Last %1 Days").arg(days); }

QString PeriodTitle(std::time_t first, std::time_t last, std::time_t now) {
    // first is settled before last, so two zero times both show the date of now.
    if (first == 0) first = now;
    if (last == 0) last = first;
    return QStringLiteral("From %1 To %2").arg(dateText(first), dateText(last));
}

// ActivityHtml reads these figures by position, 0 to 6, so the order here must match its lines.
QStringList ActivityFigures(const ActivitySummary& s) {
    return {QString::number(s.recentRequests), QString::number(s.recentHosts),
            QString::number(s.totalRequests),  QString::number(s.requestsPerDay),
            QString::number(s.totalHosts),     KilobytesFigure(s.totalBytes),
            KilobytesFigure(s.bytesPerDay)};
}

QString ActivityHtml(const QString& linkText, const QString& recentTitle, const QString& periodTitle,
                     const QStringList& f) {
    // value() gives an empty text for a missing figure. The escape matters for the "< 1" of
    // KilobytesFigure, whose '<' would otherwise enter the markup.
    const auto v = [&f](int i) { return HtmlEscaped(f.value(i)); };
    QString out;
    out += QStringLiteral("<HTML>\n<HEAD><TITLE>Activity Info</TITLE></HEAD>\n<BODY>\n");
    out += QStringLiteral("<H1><CENTER>Activity Info for %1</CENTER></H1>\n").arg(HtmlEscaped(linkText));
    out += QStringLiteral("<H2>%1</H2>").arg(HtmlEscaped(recentTitle));
    out += QStringLiteral("<PRE>\n");
    out += QStringLiteral("Requests:                  %1\n").arg(v(0));
    out += QStringLiteral("New Unique Hosts:          %1\n").arg(v(1));
    out += QStringLiteral("</PRE>\n");
    out += QStringLiteral("<H2>%1</H2>\n").arg(HtmlEscaped(periodTitle));
    out += QStringLiteral("<PRE>\n");
    out += QStringLiteral("Total Requests Served:     %1\n").arg(v(2));
    out += QStringLiteral("Average Requests Per Day:  %1\n").arg(v(3));
    out += QStringLiteral("Unique Hosts Visiting:     %1\n").arg(v(4));
    out += QStringLiteral("Total Bytes Served:        %1\n").arg(v(5));
    out += QStringLiteral("Average Bytes Per Day:     %1\n").arg(v(6));
    out += QStringLiteral("</PRE>\n</BODY>\n</HTML>\n");
    return out;
}

std::optional<std::string> LookupHostName(const std::string& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Only dotted IPv4 text parses; anything else, a host name included, ends here with no name.
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return std::nullopt;
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes the call fail when there is no name, instead of handing back the address
    // as text.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0,
                      NI_NAMEREQD) == 0)
        return std::string(name);
    if (address == "127.0.0.1") return std::string("localhost");
    return std::nullopt;
}

void SortDomainRows(std::vector<DomainCount>& rows) {
    std::sort(rows.begin(), rows.end(), [](const DomainCount& a, const DomainCount& b) {
        return a.count != b.count ? a.count > b.count : a.key < b.key;
    });
}

QString DomainReportHtml(const QString& linkText, int days, const std::vector<DomainCount>& rows) {
    QString s = head("Domain Report", linkText);
    s += QStringLiteral("<H2>Last %1 days</H2>\n").arg(days);
    // The column heads use the widths of the rows below: "Requests" fills the 8 places of the
    // count, and the domain is right-aligned in 32.
    s += QStringLiteral("<PRE>\n") + printed("Requests %32s\tLast Access\n", "Domain") +
         QStringLiteral("</PRE>\n<HR>\n<PRE>\n");
    // The width is a minimum: a longer key stays whole.
    for (const DomainCount& r : rows)
        s += printed("%8u %32s\n", r.count, HtmlEscaped(QString::fromStdString(r.key)).toUtf8().constData());
    return s + QLatin1String(kTail);
}

std::vector<LogRow> LogRows(const std::vector<LogRequest>& latestFirst, std::uint32_t sort,
                            bool reverseLookup,
                            const std::function<std::string(const std::string&)>& lookup) {
    std::vector<LogRow> rows;
    if (sort > 1) return rows;
    // Pointers are sorted, not the requests themselves, and the stable sort keeps requests of one
    // host latest first.
    std::vector<const LogRequest*> order;
    for (const LogRequest& r : latestFirst) order.push_back(&r);
    if (sort == 1)
        std::stable_sort(order.begin(), order.end(), [](const LogRequest* a, const LogRequest* b) {
            return ascii::toLower(a->reversedHost) < ascii::toLower(b->reversedHost);
        });
    for (const LogRequest* r : order) {
        std::string client = sort == 1 ? r->reversedHost : r->host;
        // The test and the lookup use host even when sort 1 shows reversedHost. The order is
        // already settled, so found names do not move rows, and a host is looked up again for each
        // of its requests.
        if (reverseLookup && lookup && startsWithAddress(r->host))
            if (std::string name = lookup(r->host); !name.empty()) client = name;
        rows.push_back({QString::fromStdString(r->status), QString::fromStdString(r->timeText),
                        QString::fromStdString(client)});
    }
    return rows;
}

QString LogReportHtml(const QString& linkText, int days, const std::vector<LogRow>& rows) {
    QString s = head("Log Report", linkText);
    s += QStringLiteral("<H2>Last %1 days</H2>\n").arg(days);
    s += QStringLiteral("<PRE>\nStatus   Time                      IP Address\n</PRE>\n<HR>\n<PRE>\n");
    for (const LogRow& r : rows) {
        // A status that does not start with a number leaves this 0 and prints as 000; the
        // precision pads to three digits, so 7 prints as 007.
        int status = 0;
        std::sscanf(r.status.toUtf8().constData(), "%d", &status);
        s += printed("%.3d      %s      %s\n", status, HtmlEscaped(r.time).toUtf8().constData(),
                     HtmlEscaped(r.client).toUtf8().constData());
    }
    return s + QLatin1String(kTail);
}

bool SaveReportFile(const QString& path, const QString& html) {
    // QSaveFile writes to a temporary file and only commit puts it in place of the old one, so an
    // early return leaves the old file alone.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    const QByteArray data = html.toUtf8();
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

}  // namespace lorvish
