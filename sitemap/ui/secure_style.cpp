/*
 * Builds the dialogs that edit one Secure HTTP style and its extra header lines. The style
 * dialog's constructor makes the controls, disables the choices and starts readStyle(), which
 * fills and enables them when the registry has answered. From then on the controls and two text
 * members hold the style; values() gathers them into a SecureStyle, and save() hands that copy to
 * a store job. The advanced dialog changes only the two texts, which reach the registry with the
 * next save. updateOk() keeps OK off while a read or a save is under way.
 */
#include "sitemap/ui/secure_style.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "platform/text/ascii.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "sitemap/ui/link_model.h"
#include "sitemap/ui/mapper.h"

namespace lorvish {

namespace {

using talvern::ui::nameControl;

constexpr const char* kAdvancedCaption = "Advanced Secure HTTP Settings";
// The readers take a text of up to 1024 bytes with its end.
constexpr int kMaxExtra = 1023;

QString q(const std::string& s) { return QString::fromStdString(s); }

void warn(QWidget* parent, const QString& caption, const QString& text,
          talvern::ui::Buttons buttons = talvern::ui::Buttons::ok, talvern::ui::Answer* answer = nullptr) {
    talvern::ui::Prompt p;
    p.caption = caption;
    p.text = text;
    p.icon = talvern::ui::Icon::warning;
    p.buttons = buttons;
    const talvern::ui::Answer a = talvern::ui::ask(p, parent).answer;
    if (answer) *answer = a;
}

}  // namespace

// Each CR LF becomes a single LF, the line break that toPlainText() later gives back: "A: 1\r\nB:
// 2" becomes "A: 1\nB: 2". ExtraFromEdit() is the way back.
QString ExtraToEdit(const QString& stored) {
    QString s = stored;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

QString ExtraFromEdit(const QString& shown) {
    QString s = shown;
    // Existing CR LF pairs are reduced to LF first; otherwise the next replacement would turn
    // "\r\n" into "\r\r\n". Text that already has CR LF comes out unchanged.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return s;
}

// ---- the style ----

SecureStyleDialog::SecureStyleDialog(Mapper& app, const QString& name, QWidget* parent)
    : QDialog(parent), app_(app), isNew_(name.isEmpty()) {
    setWindowTitle(QStringLiteral("Secure HTTP Style"));
    nameControl(this, QStringLiteral("Secure HTTP Style"));
    setWindowIcon(NamedIcon(QStringLiteral("LORVISH")));
    jobs_ = new StoreJobs(this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(name);
    name_->setMaxLength(static_cast<int>(winreg::kMaxKeyNameLength));
    nameControl(name_, QStringLiteral("Name"));
    form->addRow(QStringLiteral("&Name:"), name_);
    layout->addLayout(form);
    layout->addLayout(buildChoices());
    auto* identityForm = new QFormLayout;
    identity_ = new QComboBox;
    identity_->setModel(&identities_);
    identity_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    identity_->setMinimumContentsLength(24);
    nameControl(identity_, QStringLiteral("Identity"));
    identityForm->addRow(QStringLiteral("&Identity:"), identity_);
    layout->addLayout(identityForm);
    layout->addStretch(1);
    buildButtons(layout);
    // A style's name is its key: it is fixed once the style exists.
    name_->setEnabled(isNew_);
    // Radio buttons, OK and Advanced are all QAbstractButtons, so this one pass disables them
    // until the style is read. Cancel stays usable, so the user can leave while the registry is
    // slow to answer.
    for (QWidget* w : findChildren<QWidget*>())
        if (w != cancel_ && qobject_cast<QAbstractButton*>(w)) w->setEnabled(false);
    identity_->setEnabled(false);
    updateOk();
    talvern::ui::fitCaption(this);
    readStyle(name);
}

// A row of Must, Can and Cannot for each of encrypting, authenticating and
// signing, for the request and for the response.
QHBoxLayout* SecureStyleDialog::buildChoices() {
    // Row r of a direction is element r of the style's request or response, and column c is the
    // button id that show() and values() cast from and to Choice. Both orders therefore have to
    // match SecureStyle and the values 0 to 2 of Choice.
    static const char* const kRows[] = {"Encrypt", "Authenticate", "Sign"};
    static const char* const kColumns[] = {"Must", "Can", "Cannot"};
    auto* directions = new QHBoxLayout;
    for (int d = 0; d < 2; ++d) {
        const QString direction = d == 0 ? QStringLiteral("Request") : QStringLiteral("Response");
        auto* group = new QGroupBox(direction);
        nameControl(group, direction);
        auto* grid = new QGridLayout(group);
        for (int c = 0; c < 3; ++c)
            grid->addWidget(new QLabel(QString::fromLatin1(kColumns[c])), 0, c + 1, Qt::AlignCenter);
        for (int r = 0; r < 3; ++r) {
            grid->addWidget(new QLabel(QString::fromLatin1(kRows[r])), r + 1, 0);
            // Request takes groups 0 to 2 and Response 3 to 5: Response's Authenticate row is 1 *
            // 3 + 1 = 4. A group for each row is needed because radios with the same parent would
            // otherwise all exclude each other.
            auto* choice = new QButtonGroup(this);
            choices_[d * 3 + r] = choice;
            for (int c = 0; c < 3; ++c) {
                auto* radio = new QRadioButton;
                nameControl(radio, direction + QLatin1Char(' ') + QString::fromLatin1(kRows[r]) +
                                       QLatin1Char(' ') + QString::fromLatin1(kColumns[c]));
                choice->addButton(radio, c);
                grid->addWidget(radio, r + 1, c + 1, Qt::AlignCenter);
            }
        }
        // The choices stay beside their rows in a wide window.
        grid->setColumnStretch(4, 1);
        directions->addWidget(group);
    }
    return directions;
}

void SecureStyleDialog::buildButtons(QVBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox;
    ok_ = buttons->addButton(QDialogButtonBox::Ok);
    ok_->setDefault(true);
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    // Focus on Cancel or Advanced must not take over the default, so Enter keeps meaning OK.
    cancel_->setAutoDefault(false);
    advanced_ = buttons->addButton(QStringLiteral("&Advanced ..."), QDialogButtonBox::ActionRole);
    advanced_->setAutoDefault(false);
    nameControl(advanced_, QStringLiteral("Advanced"));
    talvern::ui::nameButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &SecureStyleDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(advanced_, &QPushButton::clicked, this, &SecureStyleDialog::advanced);
    connect(name_, &QLineEdit::textChanged, this, &SecureStyleDialog::updateOk);
    layout->addWidget(buttons);
}

// The identities and, for a style that exists, its choices, read beside the
// window; the controls wait for them.
void SecureStyleDialog::readStyle(const QString& name) {
    struct Read {
        std::vector<std::string> identities;
        SecureStyle style;
    };
    // Both functions share ownership of the result: the first fills it without touching a control,
    // the second reads it when the first is done. The job takes the name as a copy, since `name`
    // is a reference that may be gone when it runs.
    auto read = std::make_shared<Read>();
    const winreg::HKEY machine = app_.registry().machine;
    jobs_->run(
        [read, machine, isNew = isNew_, n = name.toStdString()] {
            read->identities = StyleIdentities(machine);
            std::stable_sort(read->identities.begin(), read->identities.end(),
                             [](const std::string& a, const std::string& b) {
                                 return ascii::toLower(a) < ascii::toLower(b);
                             });
            if (!isNew) read->style = LoadStyle(OpenSecureHttpKey(machine).get(), n);
        },
        [this, read] {
            QStringList ids;
            for (const std::string& i : read->identities) ids << q(i);
            identities_.setStringList(ids);
            SecureStyle s = read->style;
            // A new style: every choice Can, the first identity.
            if (isNew_) s.identity = read->identities.empty() ? std::string() : read->identities.front();
            show(s);
            loaded_ = true;
            for (QWidget* w : findChildren<QWidget*>())
                if (qobject_cast<QAbstractButton*>(w)) w->setEnabled(true);
            identity_->setEnabled(true);
            // The loop above enabled OK along with the rest; this sets it back to what the name
            // allows.
            updateOk();
            (isNew_ ? static_cast<QWidget*>(name_) : identity_)->setFocus();
            emit answered();
        });
}

QString SecureStyleDialog::name() const { return name_->text(); }

void SecureStyleDialog::show(const SecureStyle& s) {
    for (int i = 0; i < 3; ++i) {
        choices_[i]->button(static_cast<int>(s.request[i]))->setChecked(true);
        choices_[3 + i]->button(static_cast<int>(s.response[i]))->setChecked(true);
    }
    // An identity that is not among those read gives index -1: the box shows nothing and values()
    // returns an empty identity.
    identity_->setCurrentIndex(identity_->findText(q(s.identity), Qt::MatchExactly));
    requestExtra_ = q(s.requestExtra);
    responseExtra_ = q(s.responseExtra);
}

SecureStyle SecureStyleDialog::values() const {
    SecureStyle s;
    s.name = name_->text().toStdString();
    s.identity = identity_->currentIndex() < 0 ? std::string() : identity_->currentText().toStdString();
    for (int i = 0; i < 3; ++i) {
        // checkedId() is -1 while no radio of the row is checked, as before the style is read;
        // max() makes that 0, the first column.
        s.request[i] = static_cast<Choice>(std::max(choices_[i]->checkedId(), 0));
        s.response[i] = static_cast<Choice>(std::max(choices_[3 + i]->checkedId(), 0));
    }
    s.requestExtra = requestExtra_.toStdString();
    s.responseExtra = responseExtra_.toStdString();
    return s;
}

void SecureStyleDialog::updateOk() {
    ok_->setEnabled(loaded_ && !saving_ && StyleNameAcceptable(name_->text().toStdString()));
}

// The dialog works on copies and the members change only after OK, so Cancel leaves both texts as
// they were. Nothing is written here; save() takes them through values().
void SecureStyleDialog::advanced() {
    SecureAdvancedDialog dialog(requestExtra_, responseExtra_, this);
    if (app_.execDialog(dialog) != QDialog::Accepted) return;
    requestExtra_ = dialog.request();
    responseExtra_ = dialog.response();
}

void SecureStyleDialog::accept() {
    if (!ok_->isEnabled()) return;
    save(false);
}

// Starts the write in a store job and returns before it is done. saving_ keeps OK off meanwhile,
// so the button can't start a second save. `overwrite` is false on the first try; true comes only
// from the Yes below.
void SecureStyleDialog::save(bool overwrite) {
    saving_ = true;
    updateOk();
    auto result = std::make_shared<StyleSave>(StyleSave::saved);
    const winreg::HKEY machine = app_.registry().machine;
    // values() runs now, while the capture is built, so the job writes the style as it stood when
    // OK was pressed and reads no control.
    jobs_->run(
        [result, machine, style = values(), isNew = isNew_, overwrite] {
            *result = SaveStyle(OpenSecureHttpKeyForEdit(machine).get(), style, isNew, overwrite);
        },
        [this, result] {
            saving_ = false;
            const QString caption = QString::fromLatin1(kStyleCaption);
            if (*result == StyleSave::exists) {
                talvern::ui::Answer a = talvern::ui::Answer::no;
                warn(this, caption, QString::fromLatin1(kStyleExists), talvern::ui::Buttons::yesNo, &a);
                updateOk();
                emit answered();
                // No leaves the dialog open with nothing written.
                if (a == talvern::ui::Answer::yes) save(true);
                return;
            }
            if (const char* message = StyleSaveMessage(*result))
                warn(this, caption, QString::fromLatin1(message));
            // A result other than saved or exists still ends the dialog, so an accepted dialog
            // does not prove a write; saved() does. It is set before the signal so that listeners
            // can read it.
            saved_ = *result == StyleSave::saved;
            emit answered();
            // The base class closes the dialog; this class's own accept() is the one that tests OK
            // and starts a save.
            QDialog::accept();
        });
}

// ---- Advanced ----

SecureAdvancedDialog::SecureAdvancedDialog(const QString& request, const QString& response, QWidget* parent)
    : QDialog(parent), request_(request), response_(response) {
    setWindowTitle(QString::fromLatin1(kAdvancedCaption));
    nameControl(this, QString::fromLatin1(kAdvancedCaption));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Modify Secure HTTP header lines")));
    const auto field = [layout](const QString& caption, const QString& text) {
        auto* edit = new QPlainTextEdit(ExtraToEdit(text));
        // Enter makes a new line; Tab moves on.
        edit->setTabChangesFocus(true);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setMinimumHeight(5 * edit->fontMetrics().lineSpacing());
        nameControl(edit, talvern::ui::controlName(caption));
        auto* label = new QLabel(caption);
        label->setBuddy(edit);
        layout->addWidget(label);
        layout->addWidget(edit, 1);
        return edit;
    };
    requestEdit_ = field(QStringLiteral("&Request:"), request);
    responseEdit_ = field(QStringLiteral("R&esponse:"), response);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    talvern::ui::nameButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &SecureAdvancedDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    requestEdit_->setFocus();
    resize(sizeHint().expandedTo(QSize(460, 340)));
    talvern::ui::fitCaption(this);
}

// Checks both texts before it stores either, so a text that is too long leaves the dialog open and
// request_ and response_ as they were.
void SecureAdvancedDialog::accept() {
    const QString request = ExtraFromEdit(requestEdit_->toPlainText());
    const QString response = ExtraFromEdit(responseEdit_->toPlainText());
    for (const auto& [which, text] :
         {std::pair{QStringLiteral("Request"), request}, std::pair{QStringLiteral("Response"), response}}) {
        // The size is taken in UTF-8 with CR LF at the line ends, so each break counts two bytes.
        // 980 plain letters over 25 lines have 24 breaks and take 980 + 48 = 1028 bytes, which is
        // refused although the edit holds only 1004 characters.
        const int size = static_cast<int>(text.toUtf8().size());
        if (size > kMaxExtra) {
            warn(this, QString::fromLatin1(kAdvancedCaption),
                 QStringLiteral("The %1 header lines take %2 bytes; at most %3 can be kept.")
                     .arg(which)
                     .arg(size)
                     .arg(kMaxExtra));
            return;
        }
    }
    request_ = request;
    response_ = response;
    QDialog::accept();
}

}  // namespace lorvish
