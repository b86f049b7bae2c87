/*
 * Carries a server's access-log and tracing settings between one LoggingModel and the page's
 * controls. show() copies the model into the controls and take() copies them back, so a handler
 * takes first and then changes or shows the model. Reads and writes work on their own model
 * object, and what they learn is put back into model_ after the wait. DNS lookup has its own path:
 * it is read again on each activation and handled when the page is left, while write() runs at OK.
 */
#include "admin/pages/logging_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

LoggingPage::LoggingPage(AdminSheet& sheet)
    : AdminPage(sheet, QStringLiteral("Logging"), QStringLiteral("Logging.html")) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    // Connects clicked, which setChecked() does not raise, so show() can fill the boxes without
    // marking the page modified. The text fields use textEdited and the combo box activated for
    // the same reason.
    auto box = [&](const QString& text, QWidget* parent) {
        auto* b = new QCheckBox(text, parent);
        ui::nameControl(b, ui::controlName(text));
        connect(b, &QCheckBox::clicked, this, &LoggingPage::edited);
        return b;
    };
    master_ = new QLineEdit(this);
    ui::nameControl(master_, QStringLiteral("Master"));
    connect(master_, &QLineEdit::textEdited, this, &LoggingPage::edited);
    form->addRow(QStringLiteral("&Master:"), master_);

    auto* group = new QButtonGroup(this);
    // Each control's letter, unique on the page with the sheet's own buttons.
    const auto lettered = [](const char* text) {
        static const std::pair<const char*, const char*> letters[] = {
            {"Windows (Talvern extended)", "&Windows (Talvern extended)"},
            {"Combined (W3C/NCSA)", "C&ombined (W3C/NCSA)"},
            {"Common (older NCSA/CERN)", "Common (o&lder NCSA/CERN)"},
            {"Control Threads", "Co&ntrol Threads"},
            {"Service Threads", "&Service Threads"},
            {"API/CGI Execution", "&API/CGI Execution"},
            {"Image Maps", "&Image Maps"},
            {"HTTP Protocol", "&HTTP Protocol"},
            {"Network I/O", "Ne&twork I/O"},
            {"Network Buffering", "Network &Buffering"},
            {"Secure Sockets Layer", "Secure Soc&kets Layer"},
            {"Dump Sent Data", "D&ump Sent Data"},
            {"Authentication", "Auth&entication"},
            {"Access Control", "Access Cont&rol"}};
        // Compares the characters, not the pointers, so a format or trace name from another table
        // matches. "Image Maps" becomes "&Image Maps"; a name without a row comes back unchanged
        // and has no keyboard letter.
        for (const auto& [plain, with] : letters)
            if (std::string_view(plain) == text) return QString::fromLatin1(with);
        return QString::fromLatin1(text);
    };
    for (const LogFormat& f : kLogFormats) {
        auto* r = new QRadioButton(lettered(f.text), this);
        ui::nameControl(r, QString::fromLatin1(f.text));
        group->addButton(r);
        formats_.append(r);
        form->addRow(r);
        connect(r, &QRadioButton::clicked, this, &LoggingPage::edited);
    }
    query_ = box(QStringLiteral("Include &query string in URL"), this);
    form->addRow(query_);

    cycle_ = new QComboBox(this);
    ui::nameControl(cycle_, QStringLiteral("Periodic cycle"));
    // Items are added in interval order, so the combo index is the interval number and show() and
    // take() copy it without conversion.
    for (int i = 0; i < kCycleIntervals; ++i) cycle_->addItem(QString::fromStdString(cycleIntervalText(i)));
    connect(cycle_, &QComboBox::activated, this, &LoggingPage::edited);
    form->addRow(QStringLiteral("&Periodic cycle:"), cycle_);
    size_ = new QLineEdit(this);
    ui::nameControl(size_, QStringLiteral("Cycle at size"));
    connect(size_, &QLineEdit::textEdited, this, &LoggingPage::edited);
    form->addRow(QStringLiteral("Cycle at si&ze: (KBytes)"), size_);
    dns_ = box(QStringLiteral("&DNS Reverse Lookup"), this);
    form->addRow(dns_);

    auto* tracing = new QGroupBox(QStringLiteral("Tracing Options"), this);
    auto* grid = new QGridLayout(tracing);
    int n = 0;
    for (const TraceBit& t : kTraceBits) {
        QCheckBox* b = box(lettered(t.text), tracing);
        trace_.append(b);
        // Fills two columns row by row: the fifth box has n = 4 and lands in row 2, column 0.
        grid->addWidget(b, n / 2, n % 2);
        ++n;
    }
    auto* clear = new QPushButton(QStringLiteral("&Clear All Tracing"), tracing);
    ui::nameControl(clear, QStringLiteral("Clear All Tracing"));
    grid->addWidget(clear, n / 2 + 1, 0);
    connect(clear, &QPushButton::clicked, this, [this] {
        // show() rewrites every control from the model, so the model must first hold what the
        // controls hold.
        take();
        model_.clearTracing();
        show();
        setModified();
    });
    layout->addWidget(tracing);
}

Task<> LoggingPage::setUp() {
    model_ = co_await reading([root = serverRoot()] {
        LoggingModel m;
        m.load(root);
        return m;
    });
    show();
    // Set last: a load that throws leaves it false, and onSetActive() and onOK() then return
    // without touching the model.
    initialised_ = true;
}

Task<> LoggingPage::onSetActive() {
    if (!initialised_) co_return;
    // Keeps the operator's other entries, because the show() at the end rewrites all the controls
    // and not just the DNS box.
    take();
    const bool dns = co_await reading([root = serverRoot()] {
        LoggingModel m;
        m.reloadDns(root);
        return m.dnsLookup;
    });
    // Both the shown and the stored value take the fresh reading, so the visit starts with no
    // difference between them.
    model_.dnsLookup = model_.storedDns = dns;
    show();
}

void LoggingPage::show() {
    master_->setText(QString::fromStdString(model_.transferLog));
    for (qsizetype i = 0; i < formats_.size(); ++i)
        formats_[i]->setChecked(static_cast<int>(kLogFormats[static_cast<std::size_t>(i)].code) ==
                                model_.format);
    // An exclusive group does not let its checked button be unchecked directly; it goes off only
    // when another is checked. With no match to check, exclusivity has to be lifted while the
    // buttons are cleared.
    if (model_.format < 0) {
        // No button for the stored format: none is shown selected.
        formats_[0]->group()->setExclusive(false);
        for (QRadioButton* r : formats_) r->setChecked(false);
        formats_[0]->group()->setExclusive(true);
    }
    query_->setChecked(model_.queryString);
    // Hiding the box does not clear it. take() still reads it, so the choice survives a change to
    // format 2 and back.
    query_->setVisible(model_.format != 2);
    cycle_->setCurrentIndex(model_.cycleInterval);
    size_->setText(QString::fromStdString(model_.cycleSize));
    dns_->setChecked(model_.dnsLookup);
    // Each box tests its own bit: with flags 5, a box for bit 4 is ticked (5 & 4 = 4) and one for
    // bit 2 is not (5 & 2 = 0).
    for (qsizetype i = 0; i < trace_.size(); ++i)
        trace_[i]->setChecked(model_.traceFlags & kTraceBits[static_cast<std::size_t>(i)].bit);
}

void LoggingPage::take() {
    model_.transferLog = master_->text().toStdString();
    // When no button is checked the format is left alone, so a stored format without a button is
    // not replaced by a made-up one.
    for (qsizetype i = 0; i < formats_.size(); ++i)
        if (formats_[i]->isChecked())
            model_.format = static_cast<int>(kLogFormats[static_cast<std::size_t>(i)].code);
    model_.queryString = query_->isChecked();
    model_.cycleInterval = cycle_->currentIndex();
    model_.cycleSize = size_->text().toStdString();
    model_.dnsLookup = dns_->isChecked();
    // Rebuilt from zero, since the loop only adds bits and an unticked box could not remove its
    // own.
    model_.traceFlags = 0;
    for (qsizetype i = 0; i < trace_.size(); ++i)
        if (trace_[i]->isChecked()) model_.traceFlags |= kTraceBits[static_cast<std::size_t>(i)].bit;
}

void LoggingPage::edited() {
    // Must come before the visibility test, which reads the format just taken from the buttons.
    take();
    query_->setVisible(model_.format != 2);
    setModified();
}

Task<bool> LoggingPage::onKillActive() {
    take();
    // What the write brings back. The lambda works on a copy of the model, so its changes would
    // otherwise be lost.
    struct Left {
        std::optional<CheckFailure> failure;
        bool changed = false;
        bool stored = false;
    };
    const Left left = co_await writing(
        [root = serverRoot()](LoggingModel m) {
            Left l;
            // A log the server cannot open ends it at the reload.
            if (m.transferLog != m.storedTransferLog)
                l.failure = logFieldFailure(root, m.transferLog, "Master");
            // Runs only if the log name passed, so a refused name stops the page before leave()
            // does anything.
            if (!l.failure) l.failure = m.leave(root, &l.changed);
            l.stored = m.storedDns;
            return l;
        },
        model_);
    if (left.failure) {
        refuse(*left.failure);
        co_return false;
    }
    // Of the copy's state only the stored DNS value returns to model_; the rest already matches
    // the controls.
    model_.storedDns = left.stored;
    const bool changed = left.changed;
    // Written at once: the server is to reload even if the sheet is cancelled.
    if (changed) session().configChanged = true;
    co_return true;
}

Task<> LoggingPage::onOK() {
    if (!initialised_) co_return;
    take();
    co_await writing([root = serverRoot()](LoggingModel m) { m.write(root); }, model_);
    // write() ran on a copy, so the live model is brought up to date here. A write that throws
    // skips this and written(), and the page does not count as saved.
    model_.storedDns = model_.dnsLookup;
    written();
}

}  // namespace pelgrant
