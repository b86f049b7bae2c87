/*
 * Gets an answer for each box and file choice, from an installed function, from a default or from
 * a person. A box passes through ask(), which first moves the call to the window thread, then
 * records the box, and then settles who answers; inform(), error() and confirm() are fixed boxes
 * on top of it. File choices take their own path: the installed chooser, then no file when
 * unattended, then a QFileDialog. The answerer, the chooser and the log path are globals of the
 * process, and the scope classes swap the first two in and out.
 */
#include "platform/ui/prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <mutex>

#include "platform/ui/script.h"
#include "platform/ui/session.h"

namespace talvern::ui {

namespace {

Answerer g_answerer;
FileChooser g_chooser;
QString g_logPath;

// The order counts: defaultAnswer() takes the front entry when the prompt names no default, so
// yesNoCancel then means Yes.
QList<Answer> buttonsOf(Buttons b) {
    switch (b) {
        case Buttons::ok:
            return {Answer::ok};
        case Buttons::okCancel:
            return {Answer::ok, Answer::cancel};
        case Buttons::yesNo:
            return {Answer::yes, Answer::no};
        case Buttons::yesNoCancel:
            return {Answer::yes, Answer::no, Answer::cancel};
    }
    // Reached by a value outside the enum; the list stays non-empty, which front() in
    // defaultAnswer() needs.
    return {Answer::ok};
}

QString escaped(QString s) {
    s.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return s;
}

// The two outputs are independent, so a headless run with a log writes both. A log that cannot be
// opened is passed over and the box is still answered.
void record(const Prompt& p) {
    if (headless()) {
        const QByteArray line = promptLine(p, QLatin1Char('|')).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        std::fflush(stderr);
    }
    if (!g_logPath.isEmpty()) {
        // Opened and closed for each box, so a line is in the file before the box is answered,
        // even if the program ends there.
        QFile f(g_logPath);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write(promptLine(p, QLatin1Char('\t')).toUtf8() + '\n');
    }
}

// Answer carries message-box result numbers (1, 2, 6, 7), which are not Qt's button flags, so they
// cannot simply be cast.
QMessageBox::StandardButton standard(Answer a) {
    switch (a) {
        case Answer::ok:
            return QMessageBox::Ok;
        case Answer::cancel:
            return QMessageBox::Cancel;
        case Answer::yes:
            return QMessageBox::Yes;
        case Answer::no:
            return QMessageBox::No;
    }
    return QMessageBox::Ok;
}

Reply show(const Prompt& p, QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(p.caption);
    box.setText(p.text);
    // In the order of Icon.
    static const QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Information,
                                              QMessageBox::Warning, QMessageBox::Critical,
                                              QMessageBox::Question};
    box.setIcon(icons[static_cast<int>(p.icon)]);
    QMessageBox::StandardButtons set;
    for (Answer a : buttonsOf(p.buttons)) set |= standard(a);
    box.setStandardButtons(set);
    box.setDefaultButton(standard(defaultAnswer(p)));
    // Esc and the close box mean the safest answer.
    box.setEscapeButton(standard(safeAnswer(p)));
    QCheckBox* check = nullptr;
    if (!p.checkText.isEmpty()) {
        // The message box takes ownership in setCheckBox(); the state must be read while the box
        // still exists, as it is below.
        check = new QCheckBox(p.checkText);
        check->setChecked(p.checked);
        box.setCheckBox(check);
    }
    fitCaption(&box);
    // exec() runs an event loop in which the window that was active may be destroyed; the guarded
    // pointer is then null instead of dangling.
    const QPointer<QWidget> before = QApplication::activeWindow();
    box.exec();
    giveKeyboardBack(before, parent);
    Reply r;
    // Set first, so that a box closed without one of its buttons being clicked still gives an
    // answer it offers.
    r.answer = safeAnswer(p);
    for (Answer a : buttonsOf(p.buttons))
        if (box.clickedButton() == box.button(standard(a))) r.answer = a;
    r.checked = check ? check->isChecked() : p.checked;
    return r;
}

}  // namespace

// The separator itself is not escaped. With '|', caption "Save" and a text of two lines "a" and
// "b" give Save|a\nb.
QString promptLine(const Prompt& p, QChar separator) {
    return escaped(p.caption) + separator + escaped(p.text);
}

// A default that the box does not offer is ignored: Yes asked for on an okCancel box gives OK.
Answer defaultAnswer(const Prompt& p) {
    if (p.defaultButton && offers(p, *p.defaultButton)) return *p.defaultButton;
    return buttonsOf(p.buttons).front();
}

Answer safeAnswer(const Prompt& p) {
    for (Answer a : {Answer::cancel, Answer::no})
        if (offers(p, a)) return a;
    return Answer::ok;
}

bool offers(const Prompt& p, Answer a) { return buttonsOf(p.buttons).contains(a); }

// The order of the tests is the order of precedence. Each one returns, so a real box opens when no
// answerer, log or unattended run has taken the prompt.
Reply ask(const Prompt& p, QWidget* parent) {
    // Boxes belong to the window thread; a worker's box waits for it there.
    if (QCoreApplication* app = QCoreApplication::instance();
        app && QThread::currentThread() != app->thread()) {
        Reply r;
        // The blocking call keeps the worker here until the inner ask() has returned, which is why
        // `r` and `p` may be captured by reference. The window thread must be handling events, or
        // the worker does not come back.
        QMetaObject::invokeMethod(
            app, [&] { r = ask(p, nullptr); }, Qt::BlockingQueuedConnection);
        return r;
    }
    // After the change of thread, so a worker's box is recorded once and not twice.
    record(p);
    if (g_answerer) {
        Reply r = g_answerer(p);
        // An answerer may name a button the box lacks, such as Yes on an OK box; callers still get
        // one that was offered. The check box state is passed on as given.
        if (!offers(p, r.answer)) r.answer = safeAnswer(p);
        return r;
    }
    if (!g_logPath.isEmpty() || unattended()) return Reply{defaultAnswer(p), p.checked};
    return show(p, parent);
}

void inform(const QString& caption, const QString& text, QWidget* parent) {
    ask(Prompt{caption, text, Icon::information, Buttons::ok, {}, {}, false}, parent);
}

void error(const QString& caption, const QString& text, QWidget* parent) {
    ask(Prompt{caption, text, Icon::error, Buttons::ok, {}, {}, false}, parent);
}

// No default is named, so Yes as the first button is what an unattended run or a prompt log
// answers, and the result is true. Esc in a real box means No.
bool confirm(const QString& caption, const QString& text, QWidget* parent) {
    return ask(Prompt{caption, text, Icon::question, Buttons::yesNo, {}, {}, false}, parent).answer ==
           Answer::yes;
}

// The hidden answerers form a stack held in the scope objects, so scopes must end in the reverse
// order of their start; otherwise an older answerer is put back over a newer one.
AnswererScope::AnswererScope(Answerer answerer) : previous_(std::move(g_answerer)) {
    g_answerer = std::move(answerer);
}
AnswererScope::~AnswererScope() { g_answerer = std::move(previous_); }

void setPromptLog(const QString& path) { g_logPath = path; }

FileChooserScope::FileChooserScope(FileChooser chooser) : previous_(std::move(g_chooser)) {
    g_chooser = std::move(chooser);
}
FileChooserScope::~FileChooserScope() { g_chooser = std::move(previous_); }

// Unlike ask(), nothing here changes threads: the dialog is a widget, so the call belongs on the
// window thread.
std::optional<QString> chooseFile(const FileRequest& request, QWidget* parent) {
    if (g_chooser) return g_chooser(request);
    if (unattended()) return std::nullopt;
    QFileDialog dlg(parent, request.caption, request.suggested, request.filter);
    // A script fills Qt's own dialog in; a person gets the desktop's.
    if (headless() || scriptRunning()) dlg.setOption(QFileDialog::DontUseNativeDialog);
    const bool save = request.mode == FileRequest::Mode::save;
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Folder mode passes through here as ExistingFile first and is corrected below, so that block
    // must stay after this line.
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (request.mode == FileRequest::Mode::folder) {
        dlg.setFileMode(QFileDialog::Directory);
        dlg.setOption(QFileDialog::ShowDirsOnly);
    }
    if (!request.defaultSuffix.isEmpty()) dlg.setDefaultSuffix(request.defaultSuffix);
    // An accepted dialog with nothing selected counts as cancelled; first() below needs a
    // non-empty list.
    if (execDialog(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return dlg.selectedFiles().first();
}

// The request's mode and default suffix are not looked at: the dialog opens existing files.
std::optional<QStringList> chooseFiles(const FileRequest& request, QWidget* parent) {
    if (g_chooser) {
        const std::optional<QString> names = g_chooser(request);
        if (!names) return std::nullopt;
        // "a", an empty line and "b" give two names. An empty string gives an empty list, which
        // differs from none, so callers must be ready for both.
        return names->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    if (unattended()) return std::nullopt;
    QFileDialog dlg(parent, request.caption, request.suggested, request.filter);
    if (headless() || scriptRunning()) dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFiles);
    if (execDialog(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return dlg.selectedFiles();
}

}  // namespace talvern::ui
