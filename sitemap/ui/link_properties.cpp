/*
 * Turns a link's node into display texts and shows them in a tabbed dialog. DescribeLink does the
 * reading and the choice of what applies, and generalPage lays out the resulting strings, so the
 * texts can be had without a window. The constructor adds the other pages according to the link's
 * flags and whether a Mapper was given. The Access and Activity pages are told to begin when their
 * tab is turned to, not when the sheet opens, because General is the first tab.
 */
#include "sitemap/ui/link_properties.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>
#include <ctime>

#include "platform/ui/session.h"
#include "sitemap/core/node.h"
#include "sitemap/ui/access_page.h"
#include "sitemap/ui/activity_page.h"
#include "sitemap/ui/link_model.h"
#include "sitemap/ui/secure_page.h"

namespace lorvish {

namespace {

using talvern::ui::nameControl;

QString q(const std::string& s) { return QString::fromStdString(s); }

// One filled field is enough. An empty regular file has size 0 but still counts as known through
// its regular flag.
bool hasFileInfo(const FileStatus& fs) {
    return fs.regular || fs.directory || fs.size != 0 || fs.modified != 0;
}

// The text ends in a newline, which generalPage trims before showing it; another user of the
// modified field has to do the same.
QString modifiedText(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y\n", &tm);
    return QString::fromLatin1(buf);
}

}  // namespace

QString KbytesText(unsigned long long size) {
    if (size == 0) return {};
    // Rounds up without overflowing for huge sizes: 1 and 1024 give 1, 1025 gives 2. Zero has to
    // be returned earlier, since size is unsigned and 0 - 1 would wrap round.
    return QString::number((size - 1) / 1024 + 1);
}

GeneralFields DescribeLink(const CNode& node) {
    GeneralFields g;
    const std::uint32_t f = node.flags();
    g.hyperlink = q(node.linkText());
    g.label = node.label() ? q(*node.label()) : QStringLiteral("(none)");
    g.url = q(node.url());
    g.status = q(node.statusText());
    g.kind = QString::fromLatin1(kindName(node.kind()));
    // A link that is unverified but not broken passes through neither branch below, so its
    // document fields stay empty.
    const bool checked = !(f & (kError | kNotVerified));
    if (checked) {
        g.fileName = q(node.localFile());
        g.type = q(node.contentType().value_or(""));
        g.title = q(node.title().value_or(""));
        const FileStatus& fs = node.fileStatus();
        // A question mark means nothing is known of the file, while a known file of 0 bytes shows
        // an empty text, as KbytesText gives nothing for 0.
        g.kbytes = hasFileInfo(fs) ? KbytesText(fs.size) : QStringLiteral("?");
        g.modified = hasFileInfo(fs) ? modifiedText(fs.modified) : QStringLiteral("?");
    } else if ((f & kError) && !(f & kExternal)) {
        g.fileName = q(node.localFile());
    }
    g.documentEnabled = checked;
    // One of these four, the first that applies.
    if (f & kError)
        g.states.emplace_back(QStringLiteral("BROKEN_ICON"), QStringLiteral("Broken:"));
    else if (f & kNotVerified)
        g.states.emplace_back(QStringLiteral("NOTVER_ICON"), QStringLiteral("Not Verified"));
    else if (f & kForbidden)
        g.states.emplace_back(QStringLiteral("ACCESS_FORBIDDEN"), QStringLiteral("Forbidden"));
    else if (f & kAuthRequired)
        g.states.emplace_back(QStringLiteral("ACCESS_AUTH_REQ"), QStringLiteral("Auth. Required"));
    // Unlike the chain above, these are independent and add up. A link with both kEmbedded and
    // kFrame gets two labels here, whereas StatusEntries would give it just the INLINED_ICON.
    const struct {
        std::uint32_t flag;
        const char *icon, *label;
    } each[] = {
        {kServerImageMap, "ISMAP_ICON", "Mapped"}, {kAreaLink, "CSIM_ICON", "CSIMap"},
        {kFrame, "FRAME_ICON", "In Frame"},        {kBackground, "BACKGND_ICON", "Background"},
        {kEmbedded, "INLINED_ICON", "Inlined"},    {kAccessControlled, "ACCESS_CONTROL", "Access Control"}};
    for (const auto& e : each)
        if (f & e.flag) g.states.emplace_back(QString::fromLatin1(e.icon), QString::fromLatin1(e.label));
    // External hides Virtual when both flags are set.
    if (f & kExternal)
        g.states.emplace_back(QStringLiteral("EXTERNAL_ICON"), QStringLiteral("External"));
    else if (f & kVirtual)
        g.states.emplace_back(QStringLiteral("VIRTUAL_ICON"), QStringLiteral("Virtual"));
    return g;
}

// Without an app the sheet has the General page alone, and access_, secure_ and activity_ stay
// null, so users of the accessors must check them.
LinkProperties::LinkProperties(const CNode& node, Mapper* app, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Properties for %1").arg(q(node.linkText())));
    nameControl(this, QStringLiteral("Properties"));
    setWindowIcon(NamedIcon(QStringLiteral("LORVISH")));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    tabs_->addTab(generalPage(node), QStringLiteral("General"));
    // Access rules are the server's own: not for outside links.
    if (app && !(node.flags() & kExternal)) {
        access_ = new AccessPage(*app, node);
        tabs_->addTab(access_, QStringLiteral("Access"));
        connect(tabs_, &QTabWidget::currentChanged, this, [this](int i) {
            // Compares the widget, not a tab number, so pages can be added or reordered without
            // touching this. It runs on each return to the tab, not just the first.
            if (tabs_->widget(i) == access_) access_->activate();
        });
        // The running server takes the rules up once the sheet is closed.
        connect(this, &QDialog::finished, access_, &AccessPage::sheetClosed);
    }
    // The Secure HTTP settings are the local server's: not for outside links.
    if (app && !(node.flags() & kExternal)) {
        secure_ = new SecurePage(*app, node);
        tabs_->addTab(secure_, QStringLiteral("Secure HTTP"));
    }
    // The log tells of what the server delivered: not of outside or unchecked links.
    if (app && !(node.flags() & (kExternal | kNotVerified))) {
        // Takes the address and text as strings, where the other two pages are given the node
        // itself.
        activity_ = new ActivityPage(*app, node.GetFullUrl(), node.linkText());
        tabs_->addTab(activity_, QStringLiteral("Activity"));
        connect(tabs_, &QTabWidget::currentChanged, this, [this](int i) {
            if (tabs_->widget(i) == activity_) activity_->start();
        });
    }
    layout->addWidget(tabs_);
    // Every page in turn, whatever control of a page holds the focus: the
    // lists and editors of the Access and Secure HTTP pages keep the keys
    // the tab widget would turn pages with.
    const auto turn = [this](int by) {
        const int n = tabs_->count();
        // Adding n keeps the left operand of % from going negative: with four tabs, one step back
        // from tab 0 is (0 - 1 + 4) % 4 = 3, and one step on from tab 3 is 0.
        tabs_->setCurrentIndex((tabs_->currentIndex() + by + n) % n);
    };
    // Shift with Tab may arrive as Key_Backtab or as Key_Tab, depending on the platform, so both
    // forms are listed for the backward turn.
    for (const auto& [keys, by] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                                   std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
                                   std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
                                   std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
                                   std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}}) {
        auto* shortcut = new QShortcut(keys, this);
        // Window scope makes the keys work wherever the focus is within the sheet.
        shortcut->setContext(Qt::WindowShortcut);
        // The init-capture copies the step, since a structured binding cannot be captured by plain
        // name before C++20.
        connect(shortcut, &QShortcut::activated, this, [turn, by = by] { turn(by); });
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // Otherwise Cancel would become the default button on receiving the focus and take the Enter
    // key from OK.
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    talvern::ui::nameButtons(buttons);
    // Once the Access page reports a change the button reads Close; it keeps its role and still
    // rejects the dialog.
    if (access_)
        connect(access_, &AccessPage::changed, this,
                [buttons] { buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Close")); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(520, 440);
    talvern::ui::fitCaption(this);
}

// Copies what it needs into the widgets, so the page holds no reference to the node afterwards. It
// has no parent until addTab takes it over.
QWidget* LinkProperties::generalPage(const CNode& node) {
    const GeneralFields g = DescribeLink(node);
    auto* page = new QWidget;
    nameControl(page, QStringLiteral("General"));
    auto* layout = new QVBoxLayout(page);
    // Read-only line edits let long values be scrolled and copied. The buddy is what makes the
    // caption's & key move the focus to the edit.
    const auto field = [](QFormLayout* form, const char* caption, const QString& value) {
        auto* edit = new QLineEdit(value);
        edit->setReadOnly(true);
        nameControl(edit, talvern::ui::controlName(QString::fromLatin1(caption)));
        auto* label = new QLabel(QString::fromLatin1(caption));
        label->setBuddy(edit);
        form->addRow(label, edit);
        return edit;
    };
    // For short values without a shortcut key: a label whose text can still be selected with the
    // mouse.
    const auto text = [](QFormLayout* form, const char* caption, const QString& value) {
        auto* v = new QLabel(value);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        nameControl(v, talvern::ui::controlName(QString::fromLatin1(caption)));
        form->addRow(new QLabel(QString::fromLatin1(caption)), v);
        return v;
    };
    auto* top = new QFormLayout;
    field(top, "&Hyperlink:", g.hyperlink);
    field(top, "&Label:", g.label);
    field(top, "&URL:", g.url);
    layout->addLayout(top);

    auto* kindRow = new QHBoxLayout;
    auto* kindIcon = new QLabel;
    kindIcon->setPixmap(NamedIcon(QString::fromLatin1(KindIconName(node.kind()))).pixmap(16, 16));
    kindRow->addWidget(kindIcon);
    auto* kind = new QLabel(g.kind);
    nameControl(kind, QStringLiteral("Kind"));
    kindRow->addWidget(kind);
    // Follows the order DescribeLink produced, so a change of order belongs there.
    for (const auto& [icon, label] : g.states) {
        auto* i = new QLabel;
        i->setPixmap(NamedIcon(icon).pixmap(16, 16));
        kindRow->addSpacing(8);
        kindRow->addWidget(i);
        auto* l = new QLabel(label);
        nameControl(l, QStringLiteral("State ") + talvern::ui::controlName(label));
        kindRow->addWidget(l);
    }
    kindRow->addStretch(1);
    layout->addLayout(kindRow);
    auto* status = new QLabel(g.status);
    status->setWordWrap(true);
    nameControl(status, QStringLiteral("Status"));
    layout->addWidget(status);

    auto* group = new QGroupBox(QStringLiteral("Document Properties"));
    nameControl(group, QStringLiteral("Document Properties"));
    auto* form = new QFormLayout(group);
    field(form, "&Title:", g.title);
    field(form, "&File Name:", g.fileName);
    text(form, "Type:", g.type);
    text(form, "Kbytes:", g.kbytes);
    text(form, "Modified:", g.modified.trimmed());
    // Greyed, not hidden: a broken local link still shows its file's name.
    group->setEnabled(g.documentEnabled);
    layout->addWidget(group);
    layout->addStretch(1);
    return page;
}

}  // namespace lorvish
