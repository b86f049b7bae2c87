/*
 * Builds the four small modal dialogs of link checking and paints the link report. Two of the
 * dialogs have a wrapper, AskRootURL and AskTimeout, that runs them, hands back the answer through
 * a reference and leaves the caller's variable alone on cancel. The root and the time-out are also
 * kept between runs through the Load and Store functions, so the dialogs open with the last saved
 * values. PrintLinks needs no dialog: it takes the filter that TfLinkTestPrint yields and draws
 * the rows on the device it is given.
 */
#include "editor/dialogs/ui/link_dialogs.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/core/startup.h"
#include "editor/dialogs/ui/dialog_base.h"

#include "platform/ui/prompt.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pennwick {

namespace {

// The slots are connected as QDialog members, but accept is virtual, so OK also reaches an
// override such as TfLinkTestRoot::accept. The dialog is the parent and owns the box.
QDialogButtonBox* okCancel(QDialog* dialog) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->setObjectName(QStringLiteral("buttons"));
    box->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    box->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// The object name makes the widget findable from code, and the accessible name is read by screen
// readers, so it is passed without the ampersand of a shortcut.
void name(QWidget* w, const char* object, const QString& accessible) {
    w->setObjectName(QString::fromLatin1(object));
    w->setAccessibleName(accessible);
}

}  // namespace

// Fills the box from the stored state: a default root wins and ticks the check box, otherwise the
// newest listed history entry at index 0 is shown, otherwise the box is empty.
TfLinkTestRoot::TfLinkTestRoot(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Set Root URL"));
    auto* layout = new QVBoxLayout(this);
    auto* label =
        new QLabel(QStringLiteral("&Enter the root URL or local directory to use for relative paths:"), this);
    cboRoot_ = new QComboBox(this);
    // This creates the line edit; without it lineEdit() is null and the event filter further down
    // could not be installed.
    cboRoot_->setEditable(true);
    // Pressing Enter must not add the typed text to the list; what is remembered is decided in
    // accept() through StoreChosenRoot.
    cboRoot_->setInsertPolicy(QComboBox::NoInsert);
    cboRoot_->setMinimumWidth(360);
    name(cboRoot_, "cboRoot",
         QStringLiteral("Enter the root URL or local directory to use for relative paths"));
    label->setBuddy(cboRoot_);
    chkDefault_ = new QCheckBox(QStringLiteral("&Default to this root when verifying links"), this);
    name(chkDefault_, "chkDefault", QStringLiteral("Default to this root when verifying links"));
    layout->addWidget(label);
    layout->addWidget(cboRoot_);
    layout->addWidget(new QLabel(QStringLiteral("(Note: this won't modify your HTML in any way)"), this));
    layout->addWidget(chkDefault_);
    layout->addStretch(1);
    layout->addWidget(okCancel(this));

    const QStringList history = LoadRootHistory();
    cboRoot_->addItems(history);
    const QString fallback = DefaultLinkRoot();
    if (!fallback.isEmpty()) {
        cboRoot_->setCurrentText(fallback);
        chkDefault_->setChecked(true);
    } else if (!history.isEmpty()) {
        cboRoot_->setCurrentIndex(0);
    } else {
        cboRoot_->setCurrentText(QString());
    }
    cboRoot_->lineEdit()->installEventFilter(this);
    PrepareDialog(*this, cboRoot_);
}

bool TfLinkTestRoot::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cboRoot_->lineEdit() && event->type() == QEvent::FocusIn &&
        cboRoot_->currentText() == QLatin1String("http://")) {
        // After the focus handling has selected the text.
        QTimer::singleShot(0, this, [this] {
            cboRoot_->lineEdit()->deselect();
            cboRoot_->lineEdit()->setCursorPosition(7);
        });
    }
    return QDialog::eventFilter(watched, event);
}

QString TfLinkTestRoot::rootText() const { return cboRoot_->currentText(); }

// A refused text keeps the dialog open with nothing stored. The base accept() comes last because
// it ends the modal loop, and the root and the check box state are stored before that.
void TfLinkTestRoot::accept() {
    const QString text = rootText();
    if (!IsAcceptableRoot(text)) {
        AppBox(this, QStringLiteral("Please enter either a valid URL or a local path."),
               talvern::ui::Icon::warning);
        cboRoot_->setFocus();
        return;
    }
    StoreChosenRoot(text, chkDefault_->isChecked());
    QDialog::accept();
}

// The validator lets digits only be typed but also permits an empty box, which seconds() has to
// cover.
TfLinkTestTimeout::TfLinkTestTimeout(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Set Timeout"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Timeout after"), this);
    txtTimeout_ = new QLineEdit(QStringLiteral("30"), this);
    name(txtTimeout_, "txtTimeout", QStringLiteral("Timeout after"));
    txtTimeout_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    label->setBuddy(txtTimeout_);
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    name(up, "btnUp", QStringLiteral("More seconds"));
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    name(down, "btnDown", QStringLiteral("Fewer seconds"));
    connect(up, &QToolButton::clicked, this, [this] { step(5); });
    connect(down, &QToolButton::clicked, this, [this] { step(-5); });
    row->addWidget(label);
    row->addWidget(txtTimeout_, 1);
    row->addWidget(up);
    row->addWidget(down);
    row->addWidget(new QLabel(QStringLiteral("seconds"), this));
    layout->addLayout(row);
    layout->addStretch(1);
    layout->addWidget(okCancel(this));
    PrepareDialog(*this, txtTimeout_);
}

void TfLinkTestTimeout::setSeconds(int seconds) { txtTimeout_->setText(QString::number(seconds)); }

// toInt also fails on a number too large for an int, so that gives 30 as well. No range is applied
// here: a typed 7 is returned as 7.
int TfLinkTestTimeout::seconds() const {
    bool ok = false;
    const int value = txtTimeout_->text().toInt(&ok);
    return ok ? value : 30;
}

void TfLinkTestTimeout::step(int by) {
    // The arrows keep to 5..300; a typed number stays as typed.
    int value = seconds() + by;
    // Rounds down to a multiple of 5 after the step, then clamps. From a typed 32, up gives 37 and
    // then 35, down gives 27 and then 25; from 2, down gives -3, rounds to 0 and is raised to 5.
    value = std::clamp(value - value % 5, 5, 300);
    setSeconds(value);
}

TfLinkTestModifyLink::TfLinkTestModifyLink(const QString& document, const QString& link,
                                           const QString& fullUrl, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Modify Link"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    // Adds one labelled row and returns its edit. The colon goes on the visible label only, not
    // into the accessible name.
    const auto field = [&](const char* object, const QString& label, const QString& text, bool readOnly) {
        auto* edit = new QLineEdit(text, this);
        edit->setReadOnly(readOnly);
        name(edit, object, label);
        edit->setMinimumWidth(360);
        form->addRow(label + QLatin1Char(':'), edit);
        return edit;
    };
    field("txtSource", QStringLiteral("Source"), document, true);
    field("txtFullURL", QStringLiteral("Full URL"), fullUrl, true);
    field("txtOriginal", QStringLiteral("Original Link"), link, true);
    // The only field to type in has the focus.
    txtChangeTo_ = field("txtChangeTo", QStringLiteral("Change To"), link, false);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addWidget(okCancel(this));
    PrepareDialog(*this, txtChangeTo_);
    // With the old link selected, typing replaces it at once; OK without typing returns the link
    // unchanged from changeTo().
    txtChangeTo_->selectAll();
}

QString TfLinkTestModifyLink::changeTo() const { return txtChangeTo_->text(); }

TfLinkTestPrint::TfLinkTestPrint(QPrinter* printer, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Print Links"));
    auto* layout = new QVBoxLayout(this);
    choice_ = new QButtonGroup(this);
    const char* objects[] = {"optAll", "optVerified", "optFailed"};
    const QString texts[] = {QStringLiteral("All links"), QStringLiteral("Verified links"),
                             QStringLiteral("Failed links")};
    QRadioButton* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        auto* option = new QRadioButton(texts[i], this);
        name(option, objects[i], texts[i]);
        // The id is the value of PrintFilter, since filter() casts it back: 0 all, 1 verified, 2
        // failed. The order of the two arrays must follow the enum.
        choice_->addButton(option, i);
        layout->addWidget(option);
        if (!first) first = option;
    }
    // One option is checked from the start, so checkedId() is not -1 and the cast in filter()
    // yields a real enum value.
    first->setChecked(true);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(this);
    auto* print = buttons->addButton(QStringLiteral("&Print"), QDialogButtonBox::AcceptRole);
    name(print, "btnPrint", QStringLiteral("Print"));
    auto* setup = buttons->addButton(QStringLiteral("Print &Setup..."), QDialogButtonBox::ActionRole);
    name(setup, "btnSetup", QStringLiteral("Print Setup..."));
    auto* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    name(cancel, "btnCancel", QStringLiteral("Cancel"));
    connect(print, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The action role leaves the dialog open, so the page can be set up before printing. The
    // printer is held as a plain pointer and must outlive the dialog; with null the button does
    // nothing.
    connect(setup, &QPushButton::clicked, this, [this, printer] {
        if (printer) QPageSetupDialog(printer, this).exec();
    });
    layout->addWidget(buttons);
    print->setDefault(true);
    first->setFocus();
}

PrintFilter TfLinkTestPrint::filter() const { return static_cast<PrintFilter>(choice_->checkedId()); }

// An empty text counts as no answer even after OK. Otherwise root gets the text as shortened by
// TrimmedRoot, while accept() has already stored it as typed.
bool AskRootURL(QWidget* parent, QString& root) {
    TfLinkTestRoot dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QString text = dialog.rootText();
    if (text.isEmpty()) return false;
    root = TrimmedRoot(text);
    return true;
}

// The box starts with the stored time-out, and seconds is written only after OK.
bool AskTimeout(QWidget* parent, int& seconds) {
    TfLinkTestTimeout dialog(parent);
    dialog.setSeconds(LoadLinkTimeout());
    if (dialog.exec() != QDialog::Accepted) return false;
    seconds = dialog.seconds();
    StoreLinkTimeout(seconds);
    return true;
}

// Draws the title and column heads on each page, then one line per row that passes the filter. If
// the painter can't start on the device, nothing is printed.
void PrintLinks(const QList<LinkRow>& rows, const QString& document, PrintFilter filter,
                QPagedPaintDevice& device) {
    QPainter painter;
    if (!painter.begin(&device)) return;
    QFont font(QStringLiteral("Courier"), 8);
    font.setStyleHint(QFont::TypeWriter);
    // The font is set after begin(), which resets the painter, so that the metrics below are
    // measured at the device's resolution.
    painter.setFont(font);
    // A tenth of an inch in device units, so spacing scales with the resolution: at 600 dpi the
    // gap is 60 and a row advances by 120.
    const int gap = device.logicalDpiY() / 10;
    const int pageWidth = device.width(), pageHeight = device.height();
    // A function, not a fixed number, because the painter's font changes between the bold heads
    // and the plain rows.
    const auto lineHeight = [&] { return painter.fontMetrics().height() + gap; };
    const int wWidth = painter.fontMetrics().horizontalAdvance(u'W');
    int y = 0, page = 1;

    const auto row = [&](const QString(&texts)[3]) {
        // The columns take a third, a half and a sixth, together the page width. With a width of
        // 600 and a W of 8 they start at 0, 200 and 500, and their texts may be 184, 284 and 84
        // wide; the two W's left over keep neighbours apart.
        const int widths[3] = {pageWidth / 3, pageWidth / 2, pageWidth / 6};
        int x = 0;
        for (int i = 0; i < 3; ++i) {
            const int usable = widths[i] - 2 * wWidth;
            QString text = texts[i];
            // Cut at its end, without dots, until it fits.
            while (!text.isEmpty() && painter.fontMetrics().horizontalAdvance(text) > usable) text.chop(1);
            painter.drawText(QRect(x, y, usable, lineHeight()), Qt::AlignLeft | Qt::AlignTop, text);
            x += usable + 2 * wWidth;
        }
        y += 2 * gap;
    };
    // Expects y to be 0: the title is drawn at the fixed top of the page, and y is only moved past
    // it for the column heads. The plain font is set again at the end, or the data rows would come
    // out bold and underlined.
    const auto header = [&] {
        QFont bold = font;
        bold.setBold(true);
        painter.setFont(bold);
        const QString pageText = QStringLiteral("Page %1").arg(page);
        painter.drawText(QPoint(1, painter.fontMetrics().ascent()),
                         QStringLiteral("Pennwick Link Verification - ") + document.toLower());
        painter.drawText(QPoint(pageWidth - painter.fontMetrics().horizontalAdvance(pageText),
                                painter.fontMetrics().ascent()),
                         pageText);
        y += 2 * gap + 2 * lineHeight();
        bold.setUnderline(true);
        painter.setFont(bold);
        row({QStringLiteral("Link"), QStringLiteral("Full URL"), QStringLiteral("Status")});
        painter.setFont(font);
    };
    header();
    for (const LinkRow& r : rows) {
        if (filter == PrintFilter::verified && r.picture != kLinkVerified) continue;
        // A link that timed out counts as failed. Rows in any other state are printed only with
        // the filter for all links.
        if (filter == PrintFilter::failed && r.picture != kLinkFailed && r.picture != kLinkTimedOut) continue;
        row({r.link, r.fullUrl, r.status});
        // Tested after drawing, with y already at the next row. With a height of 1000 and a line
        // height of 22, the page breaks once y passes 956. y must go back to 0 and the page number
        // up before header() uses them.
        if (pageHeight - lineHeight() < y + lineHeight()) {
            device.newPage();
            y = 0;
            ++page;
            header();
        }
    }
    painter.end();
}

}  // namespace pennwick
