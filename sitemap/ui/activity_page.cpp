#include "activity_page.h"

#include <QApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "mapper.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "startup.h"

namespace lorvish {

namespace {

using talvern::ui::nameControl;

QString dateText(std::time_t t) {
    // English month names, as the report is written.
    return QLocale(QLocale::English)
        .toString(QDateTime::fromSecsSinceEpoch(t).date(), QStringLiteral("MMMM dd, yyyy"));
}

QString escaped(const QString& s) {
    QString out;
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

}  // namespace

QString KilobytesFigure(std::uint32_t bytes) {
    if (bytes > 0 && bytes < 1024) return QStringLiteral("< 1");
    return QString::number(bytes / 1024 + (bytes % 1024 >= 512 ? 1 : 0));
}

QString ActivityHtml(const QString& linkText, const QString& recentTitle, const QString& periodTitle,
                     const QStringList& f) {
    const auto v = [&f](int i) { return escaped(f.value(i)); };
    QString out;
    out += QStringLiteral("<HTML>\n<HEAD><TITLE>Activity Info</TITLE></HEAD>\n<BODY>\n");
    out += QStringLiteral("<H1><CENTER>Activity Info for %1</CENTER></H1>\n").arg(escaped(linkText));
    out += QStringLiteral("<H2>%1</H2>").arg(escaped(recentTitle));
    out += QStringLiteral("<PRE>\n");
    out += QStringLiteral("Requests:                  %1\n").arg(v(0));
    out += QStringLiteral("New Unique Hosts:          %1\n").arg(v(1));
    out += QStringLiteral("</PRE>\n");
    out += QStringLiteral("<H2>%1</H2>\n").arg(escaped(periodTitle));
    out += QStringLiteral("<PRE>\n");
    out += QStringLiteral("Total Requests Served:     %1\n").arg(v(2));
    out += QStringLiteral("Average Requests Per Day:  %1\n").arg(v(3));
    out += QStringLiteral("Unique Hosts Visiting:     %1\n").arg(v(4));
    out += QStringLiteral("Total Bytes Served:        %1\n").arg(v(5));
    out += QStringLiteral("Average Bytes Per Day:     %1\n").arg(v(6));
    out += QStringLiteral("</PRE>\n</BODY>\n</HTML>\n");
    return out;
}

ActivityPage::ActivityPage(Mapper& app, const std::string& url, const std::string& linkText, QWidget* parent)
    : QWidget(parent), app_(app), url_(url), linkText_(linkText) {
    nameControl(this, QStringLiteral("Activity"));
    if (app_.reports().days > 0)
        days_ = static_cast<int>(std::min<std::uint32_t>(app_.reports().days, 36500));
    auto* layout = new QVBoxLayout(this);
    static const char* const kLabels[] = {"Requests:",
                                          "New Unique Hosts:",
                                          "Total Requests Served:",
                                          "Average Requests Per Day:",
                                          "Unique Hosts Visiting:",
                                          "Total KBytes Served:",
                                          "Average KBytes Per Day:"};
    const auto group = [this, layout](QGroupBox*& box, int from, int to) {
        box = new QGroupBox;
        auto* grid = new QGridLayout(box);
        for (int i = from; i < to; ++i) {
            grid->addWidget(new QLabel(QString::fromLatin1(kLabels[i])), i - from, 0);
            values_[i] = new QLabel;
            values_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            nameControl(values_[i], talvern::ui::controlName(QString::fromLatin1(kLabels[i])));
            grid->addWidget(values_[i], i - from, 1);
        }
        grid->setColumnStretch(1, 1);
        layout->addWidget(box);
    };
    group(recent_, 0, 2);
    group(period_, 2, 7);
    nameControl(recent_, QStringLiteral("Recent"));
    nameControl(period_, QStringLiteral("Period"));
    auto* buttons = new QHBoxLayout;
    domains_ = new QPushButton(QStringLiteral("Domain Report..."));
    log_ = new QPushButton(QStringLiteral("Log Report..."));
    saveButton_ = new QPushButton(QStringLiteral("Save as HTML.."));
    for (QPushButton* b : {domains_, log_, saveButton_}) {
        b->setAutoDefault(false);
        QString name = talvern::ui::controlName(b->text());
        while (name.endsWith(QLatin1Char('.'))) name.chop(1);
        nameControl(b, name);
        buttons->addWidget(b);
    }
    // The two reports are not built yet.
    domains_->setEnabled(false);
    log_->setEnabled(false);
    saveButton_->setEnabled(false);
    connect(saveButton_, &QPushButton::clicked, this, [this] {
        talvern::ui::FileRequest r;
        r.mode = talvern::ui::FileRequest::Mode::save;
        r.caption = QStringLiteral("Save as HTML");
        r.suggested = QStringLiteral("activity.html");
        r.filter = QStringLiteral("HTML Files (*.html)");
        r.defaultSuffix = QStringLiteral("html");
        if (const auto path = talvern::ui::chooseFile(r, this)) save(*path);
    });
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
}

ActivityPage::~ActivityPage() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

void ActivityPage::start() {
    if (started_) return;
    started_ = true;
    const ScanTarget target = TargetOf(url_, app_.registry().server.get());
    auto* progress = new QProgressDialog(QStringLiteral("Reading Talvern Log File..."),
                                         QStringLiteral("Abort"), 0, 0, this);
    progress->setWindowTitle(QStringLiteral("Reading Talvern Log File..."));
    progress->setMinimumDuration(500);
    connect(progress, &QProgressDialog::canceled, this, [this] { stop_ = true; });
    progress_ = progress;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QPointer<ActivityPage> self(this);
    const int days = days_;
    worker_ = std::thread([self, target, days, stop = &stop_] {
        ScanOptions o;
        o.stop = stop;
        ActivitySummary s;
        const ScanResult r = ScanForActivity(target, days, o, s);
        QMetaObject::invokeMethod(
            qApp,
            [self, r, s] {
                if (self) self->finish(r, s);
            },
            Qt::QueuedConnection);
    });
}

void ActivityPage::finish(ScanResult result, const ActivitySummary& s) {
    if (worker_.joinable()) worker_.join();
    QApplication::restoreOverrideCursor();
    if (progress_) progress_->deleteLater();
    done_ = true;
    if (result == ScanResult::noLog) {
        talvern::ui::Prompt p;
        p.caption = QString::fromLatin1(kNoLogCaption);
        p.text = QString::fromLatin1(kNoLogFile);
        p.icon = talvern::ui::Icon::warning;
        talvern::ui::ask(p, this);
    }
    if (result != ScanResult::ok) {
        emit scanned();
        return;
    }
    values_[0]->setText(QString::number(s.recentRequests));
    values_[1]->setText(QString::number(s.recentHosts));
    values_[2]->setText(QString::number(s.totalRequests));
    values_[3]->setText(QString::number(s.requestsPerDay));
    values_[4]->setText(QString::number(s.totalHosts));
    values_[5]->setText(KilobytesFigure(s.totalBytes));
    values_[6]->setText(KilobytesFigure(s.bytesPerDay));
    recent_->setTitle(QStringLiteral("Last %1 Days").arg(days_));
    const std::time_t first = s.firstTime ? s.firstTime : std::time(nullptr);
    const std::time_t last = s.lastTime ? s.lastTime : first;
    period_->setTitle(QStringLiteral("From %1 To %2").arg(dateText(first), dateText(last)));
    saveButton_->setEnabled(true);
    emit scanned();
}

QStringList ActivityPage::figures() const {
    QStringList out;
    for (QLabel* v : values_) out << v->text();
    return out;
}

bool ActivityPage::save(const QString& path) const {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    f.write(
        ActivityHtml(QString::fromStdString(linkText_), recentTitle(), periodTitle(), figures()).toUtf8());
    return f.commit();
}

}  // namespace lorvish
