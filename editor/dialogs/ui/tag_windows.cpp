/*
 * Turns a tag dialog model, a list of typed fields, into a Qt window and hands the edited values
 * back. Push copies the controls into the fields and Pull copies the fields into the controls; act
 * puts a model change between the two, so typed text reaches the model first and its changes show
 * at once. Controls are found by object name, and the step and browse buttons that Pull updates
 * share their field's name after a three-letter prefix. Special windows add buttons, previews or
 * extra steps, and MakeTagWindow picks the window for a dialog name.
 */
#include "editor/dialogs/ui/tag_windows.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/controls/color_controls.h"
#include "editor/core/controls/modal.h"
#include "editor/core/controls/small_controls.h"
#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/image_size.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/dialogs/ui/dialog_base.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStringListModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

// Makes the accessible name from a label: the & marks go, and one closing colon, so "&Width:"
// becomes "Width".
QString Plain(const QString& label) {
    QString s = label;
    s.remove(QLatin1Char('&'));
    if (s.endsWith(QLatin1Char(':'))) s.chop(1);
    return s;
}

// Returns the control in its own type, so that creation and naming fit in one expression. Control
// and findChild look controls up by the object name set here, so changing a name breaks the
// lookups that spell it out.
template <typename W>
W* Named(W* w, const QString& name, const QString& label) {
    w->setObjectName(name);
    w->setAccessibleName(Plain(label));
    return w;
}

// The kind fixes the widget class, and Pull and Push cast back by the same kind without a check. A
// new kind therefore needs a case in all three; without one here the result is null, which Named
// dereferences at once.
QWidget* MakeControl(const DialogField& f, QWidget* parent) {
    switch (f.kind) {
        case FieldKind::edit:
        case FieldKind::file: {
            auto* e = new QLineEdit(parent);
            if (f.maxLength > 0) e->setMaxLength(f.maxLength);
            return e;
        }
        case FieldKind::number: {
            auto* e = new QLineEdit(parent);
            if (f.maxLength > 0) e->setMaxLength(f.maxLength);
            const QString keys = QRegularExpression::escape(f.keys);
            // The keys are escaped because a - or ] among them would otherwise form a range or end
            // the character class; digits goes in as it stands. With digits 0-9 and keys %- the
            // pattern is [0-9\%\-]*, and the star lets the field be empty. Both places are filled
            // in one arg call, so a % in the first text cannot be taken for a place marker.
            e->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[%1%2]*").arg(f.digits, keys)), e));
            return e;
        }
        case FieldKind::memo: {
            auto* m = new QPlainTextEdit(parent);
            m->setLineWrapMode(QPlainTextEdit::NoWrap);
            // An attribute's value holds no tab: Tab goes on to the next field.
            m->setTabChangesFocus(true);
            return m;
        }
        case FieldKind::combo:
        case FieldKind::list: {
            auto* c = new QComboBox(parent);
            c->setEditable(f.kind == FieldKind::combo);
            c->addItems(f.items);
            return c;
        }
        case FieldKind::check:
            return new QCheckBox(f.label, parent);
        case FieldKind::radio:
            return new QRadioButton(f.label, parent);
        case FieldKind::color: {
            auto* c = new TqvColorCombo(parent);
            c->RegRoot = kRootKey;
            c->SetForceHex(RegGetBool(kRootKey, QStringLiteral("ForceHexColor"), false));
            c->SetHTMLColor(QString());
            return c;
        }
        case FieldKind::grid:
        case FieldKind::listbox: {
            auto* v = new QListView(parent);
            v->setModel(new QStringListModel(v));
            v->setEditTriggers(f.kind == FieldKind::grid ? QAbstractItemView::AllEditTriggers
                                                         : QAbstractItemView::NoEditTriggers);
            return v;
        }
    }
    return nullptr;
}

}  // namespace

// Runs while the child controls still exist, since Qt deletes them later, in the base class
// destructor.
TagDialogWindow::~TagDialogWindow() { ForgetLeavingFields(this); }

TagDialogWindow::TagDialogWindow(std::unique_ptr<TagDialog> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
    setObjectName(model_->Name());
    setWindowTitle(model_->Caption());
    auto* grid = new QGridLayout;
    int row = 0;
    QWidget* first = nullptr;
    // One button group per group name. Without them Qt would treat the radio buttons of this
    // window as a single set, as they share a parent.
    QHash<QString, QButtonGroup*> groups;
    for (const DialogField& f : model_->Fields()) {
        QWidget* w = Named(MakeControl(f, this), f.name, f.label);
        // Room for an address or a file name even while empty.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) w->setMinimumWidth(180);
        // Entered before addStepper runs, which looks the control up here by field name.
        controls_.insert(f.name, w);
        if (!first) first = w;
        if (f.kind == FieldKind::check || f.kind == FieldKind::radio) {
            // Each group of radio buttons is exclusive on its own.
            if (f.kind == FieldKind::radio) {
                QButtonGroup*& g = groups[f.group];
                if (!g) g = new QButtonGroup(this);
                g->addButton(static_cast<QAbstractButton*>(w));
            }
            grid->addWidget(w, row, 1);
        } else {
            auto* label = new QLabel(f.label + QLatin1Char(':'), this);
            label->setBuddy(w);
            labels_.insert(f.name, label);
            const bool tall =
                f.kind == FieldKind::memo || f.kind == FieldKind::grid || f.kind == FieldKind::listbox;
            grid->addWidget(label, row, 0, tall ? Qt::AlignTop : Qt::Alignment());
            // A file field and a field with an upper limit get a row layout of their own, so that
            // buttons can stand beside them. addBrowse searches for that row; a field put straight
            // into the grid has none.
            if (f.kind == FieldKind::file || f.high > 0) {
                auto* line = new QHBoxLayout;
                line->addWidget(w, 1);
                if (f.high > 0) addStepper(line, f);
                grid->addLayout(line, row, 1);
            } else {
                grid->addWidget(w, row, 1);
            }
            if (tall) grid->setRowStretch(row, 1);
        }
        ++row;
        for (int i = 0; i < f.notes.size(); ++i) {
            auto* note = new QLabel(f.notes[i], this);
            // mid(3) drops the prefix: the second note of txtLoop would be named lblNoteLoop2.
            note->setObjectName(QStringLiteral("lblNote") + f.name.mid(3) + QString::number(i + 1));
            grid->addWidget(note, row++, 1);
        }
    }
    grid->setColumnStretch(1, 1);
    // Without a memo or a list to take the height, the rows stay together.
    bool tall = false;
    for (const DialogField& f : model_->Fields())
        tall = tall || f.kind == FieldKind::memo || f.kind == FieldKind::grid || f.kind == FieldKind::listbox;
    if (!tall) grid->setRowStretch(row, 1);
    extras_ = new QWidget(this);
    extras_->setObjectName(QStringLiteral("extras"));
    new QVBoxLayout(extras_);
    extras_->layout()->setContentsMargins(0, 0, 0, 0);
    auto* body = new QHBoxLayout;
    body->addLayout(grid, 1);
    body->addWidget(extras_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    // accept is virtual, so OK reaches an override such as the one in TfQuickStart.
    connect(buttons, &QDialogButtonBox::accepted, this, &TagDialogWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* all = new QVBoxLayout(this);
    all->addLayout(body, 1);
    all->addWidget(buttons);
    if (QWidget* named = controls_.value(model_->FocusField)) first = named;
    PrepareDialog(*this, first);
    // Comes last because it also sets the visibility of the labels and step buttons made above.
    Pull();
}

// Fields come from the hash; other names, such as btnImage, are searched among the child widgets.
// An unknown name gives null, and callers that cast and use the result straight away rely on the
// name being there.
QWidget* TagDialogWindow::Control(const QString& name) const {
    if (QWidget* w = controls_.value(name)) return w;
    return findChild<QWidget*>(name);
}

void TagDialogWindow::Pull() {
    for (const DialogField& f : model_->Fields()) {
        QWidget* w = controls_.value(f.name);
        w->setVisible(f.visible);
        w->setEnabled(f.enabled);
        // A number's up-down arrows go with it.
        if (f.high > 0)
            for (const char* dir : {"Up", "Down"})
                if (QWidget* b =
                        findChild<QWidget*>(QStringLiteral("upd") + f.name.mid(3) + QLatin1String(dir)))
                    b->setVisible(f.visible);
        if (f.kind == FieldKind::file)
            if (QWidget* b = findChild<QWidget*>(QStringLiteral("btn") + f.name.mid(3)))
                b->setEnabled(f.enabled);
        if (QLabel* l = labels_.value(f.name)) {
            l->setVisible(f.visible);
            l->setText(f.label + QLatin1Char(':'));
        }
        switch (f.kind) {
            case FieldKind::edit:
            case FieldKind::file:
            case FieldKind::number:
                static_cast<QLineEdit*>(w)->setText(f.value);
                break;
            case FieldKind::memo:
                static_cast<QPlainTextEdit*>(w)->setPlainText(f.value);
                break;
            case FieldKind::combo:
            case FieldKind::list: {
                auto* c = static_cast<QComboBox*>(w);
                // The items are replaced only when they differ from the model's. For a list, a
                // value not among the items gives index -1: nothing is chosen, and the next Push
                // stores an empty value.
                QStringList shown;
                for (int i = 0; i < c->count(); ++i) shown << c->itemText(i);
                if (shown != f.items) {
                    c->clear();
                    c->addItems(f.items);
                }
                if (c->isEditable())
                    c->setEditText(f.value);
                else
                    c->setCurrentIndex(static_cast<int>(f.items.indexOf(f.value)));
                break;
            }
            case FieldKind::check:
            case FieldKind::radio:
                // In an exclusive group Qt ignores setChecked(false) on the checked button. That
                // button goes off when the one whose value is "1" is checked, so the order of the
                // fields does not matter.
                static_cast<QAbstractButton*>(w)->setChecked(f.value == QLatin1String("1"));
                break;
            case FieldKind::color:
                static_cast<TqvColorCombo*>(w)->SetHTMLColor(f.value);
                break;
            case FieldKind::grid:
                static_cast<QStringListModel*>(static_cast<QListView*>(w)->model())->setStringList(f.items);
                break;
            case FieldKind::listbox: {
                auto* v = static_cast<QListView*>(w);
                auto* m = static_cast<QStringListModel*>(v->model());
                // Setting the rows resets the model, which drops the selection, so unchanged rows
                // are left alone. A value not among them clears the current row.
                if (m->stringList() != f.items) m->setStringList(f.items);
                const qsizetype at = f.items.indexOf(f.value);
                v->setCurrentIndex(at < 0 ? QModelIndex() : m->index(static_cast<int>(at), 0));
                break;
            }
        }
    }
}

// Hidden and disabled controls are read too, so a field keeps its text while it is out of use.
// Visibility, enabled state and labels are not read back: they belong to the model, and Pull alone
// carries them over.
void TagDialogWindow::Push() {
    for (DialogField& f : model_->Fields()) {
        QWidget* w = controls_.value(f.name);
        switch (f.kind) {
            case FieldKind::edit:
            case FieldKind::file:
            case FieldKind::number:
                f.value = static_cast<QLineEdit*>(w)->text();
                break;
            case FieldKind::memo:
                f.value = static_cast<QPlainTextEdit*>(w)->toPlainText();
                break;
            case FieldKind::combo:
            case FieldKind::list:
                f.value = static_cast<QComboBox*>(w)->currentText();
                break;
            case FieldKind::check:
            case FieldKind::radio:
                f.value = static_cast<QAbstractButton*>(w)->isChecked() ? "1" : "0";
                break;
            case FieldKind::color:
                f.value = static_cast<TqvColorCombo*>(w)->GetHTMLColor();
                break;
            case FieldKind::grid:
                f.items = static_cast<QStringListModel*>(static_cast<QListView*>(w)->model())->stringList();
                break;
            case FieldKind::listbox: {
                auto* v = static_cast<QListView*>(w);
                const QModelIndex at = v->currentIndex();
                f.value =
                    at.isValid() && v->selectionModel()->isSelected(at) ? at.data().toString() : QString();
                break;
            }
        }
    }
}

void TagDialogWindow::addImageBrowse() {
    addBrowse(QStringLiteral("txtImage"), QStringLiteral("btnImage"), QStringLiteral("Select an Image"),
              QStringLiteral("Web Images (*.jpg *.gif);;All Files (*)"));
}

void TagDialogWindow::addSourceBrowse(const QString& caption, const QString& filter) {
    addBrowse(QStringLiteral("txtSource"), QStringLiteral("btnSource"), caption, filter);
}

// The loop count is used only while Infinite is off.
void TagDialogWindow::bindLoop(bool typingEndsInfinite) {
    auto* infinite = static_cast<QCheckBox*>(Control(QStringLiteral("chkInfinite")));
    auto* loop = static_cast<QLineEdit*>(Control(QStringLiteral("txtLoop")));
    const QList<QWidget*> parts = {loop, findChild<QWidget*>(QStringLiteral("updLoopUp")),
                                   findChild<QWidget*>(QStringLiteral("updLoopDown"))};
    auto enable = [parts](bool on) {
        for (QWidget* w : parts)
            if (w) w->setEnabled(on);
    };
    if (typingEndsInfinite) {
        // clicked answers the user and not setChecked, so a Pull that ticks Infinite leaves the
        // count open for typing. textEdited likewise ignores setText, so filling the count from
        // the model does not untick Infinite.
        connect(infinite, &QCheckBox::clicked, this, [enable](bool on) { enable(!on); });
        connect(loop, &QLineEdit::textEdited, infinite, [infinite] { infinite->setChecked(false); });
    } else {
        // toggled also fires for changes made by code. The state already there gives no signal, so
        // the direct call below applies it.
        connect(infinite, &QCheckBox::toggled, this, [enable](bool on) { enable(!on); });
        enable(!infinite->isChecked());
    }
}

void TagDialogWindow::addDocumentBrowse() {
    addBrowse(QStringLiteral("txtSource"), QStringLiteral("btnSource"),
              QStringLiteral("Select HTML Document"),
              QStringLiteral("HTML Documents (*.htm* *.HTM*);;All Files (*)"));
}

// The up-down control beside a number field: steps it within its range.
void TagDialogWindow::addStepper(QHBoxLayout* line, const DialogField& f) {
    // The cast is unchecked, so a field with an upper limit must be of a kind that MakeControl
    // gives a QLineEdit. The button names follow the pattern Pull looks for: txtLoop gets
    // updLoopUp and updLoopDown.
    auto* edit = static_cast<QLineEdit*>(controls_.value(f.name));
    const QString name = QStringLiteral("upd") + f.name.mid(3);
    for (int dir : {1, -1}) {
        auto* b = Named(new QToolButton(this),
                        dir > 0 ? name + QStringLiteral("Up") : name + QStringLiteral("Down"),
                        Plain(f.label) + (dir > 0 ? QStringLiteral(" up") : QStringLiteral(" down")));
        b->setArrowType(dir > 0 ? Qt::UpArrow : Qt::DownArrow);
        b->setAutoRepeat(true);
        line->addWidget(b);
        const int low = f.low, high = f.high, step = f.step;
        connect(b, &QToolButton::clicked, this, [this, edit, dir, low, high, step, name = f.name] {
            bool ok = false;
            const int now = edit->text().toInt(&ok);
            // A readable number moves one step and is held in the range: with low 1, high 10 and
            // step 5, up from 8 gives 13, cut to 10. Text that is no number, an empty field
            // included, becomes low on up and high on down. low must not exceed high, or the
            // result of clamp is undefined.
            const int next = std::clamp(ok ? now + dir * step : (dir > 0 ? low : high), low, high);
            edit->setText(QString::number(next));
            // The list's rows follow their count as soon as it steps.
            if (name == QLatin1String("txtRows")) act(name, edit->text());
        });
    }
}

// Push has to come first, or Pull would overwrite text that was typed but not yet taken over. Pull
// comes last so that whatever Set changed in the fields, their items or their states shows.
void TagDialogWindow::act(const QString& control, const QString& value) {
    Push();
    model_->Set(control, value);
    Pull();
}

// The button's object name is also the control name handed to the model with the chosen path. The
// button is made after the constructor's Pull, so its enabled state follows the field from the
// next Pull on, and only for a file field whose button is named btn plus the field name without
// its prefix.
void TagDialogWindow::addBrowse(const QString& field, const QString& button, const QString& caption,
                                const QString& filter) {
    auto* b = Named(new QToolButton(this), button, QStringLiteral("Browse"));
    b->setText(QStringLiteral("..."));
    // The browse button stands at the end of its field's row.
    bool placed = false;
    // findChildren also returns rows nested in other layouts, while indexOf looks at a row's own
    // items alone, so the outer layouts do not match.
    for (QHBoxLayout* row : findChildren<QHBoxLayout*>())
        if (!placed && row->indexOf(controls_.value(field)) >= 0) {
            row->addWidget(b);
            placed = true;
        }
    if (!placed) extras_->layout()->addWidget(b);
    connect(b, &QToolButton::clicked, this, [this, button, caption, filter] {
        ui::FileRequest request;
        request.caption = caption;
        request.filter = filter;
        // Read at the click, so a BaseFolder set after construction counts. Cancelling the chooser
        // leaves the fields as they are.
        request.suggested = Model().BaseFolder;
        if (const auto chosen = ui::chooseFile(request, this)) act(button, *chosen);
    });
}

// The whole stack of override cursors goes, whoever set them, so code that shows this window
// cannot count on its own cursor staying. A later restoreOverrideCursor on the empty stack does
// nothing.
void TagDialogWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The launchers show the hourglass while a dialog is prepared.
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// OK, Cancel and closing the window all end here, as QDialog routes them through done. The model
// thus gets the last control values before Finished runs, even when the dialog is cancelled.
void TagDialogWindow::done(int result) {
    Push();
    model_->Finished();
    QDialog::done(result);
}

// A refusal keeps the window open and moves the focus to the field the model names, if there is
// one. Otherwise Accepted runs before QDialog::accept, which calls done and so pushes the controls
// again and then runs Finished.
void TagDialogWindow::accept() {
    Push();
    QString focus;
    const QString refusal = model_->Refusal(&focus);
    if (!refusal.isEmpty()) {
        AppBox(this, refusal, ui::Icon::warning);
        if (QWidget* w = Control(focus)) w->setFocus(Qt::OtherFocusReason);
        return;
    }
    model_->Accepted();
    QDialog::accept();
}

// ---- image ----

TfImg::TfImg(QWidget* parent) : TagDialogWindow(MakeTagDialog(QStringLiteral("TfImg")), parent) {
    const QString images =
        QStringLiteral("Web Images (*.jpg *.gif *.png *.jpeg);;Animation Files (*.avi);;All Files (*)");
    addBrowse(QStringLiteral("txtSource"), QStringLiteral("btnSource"), QStringLiteral("Select a File"),
              images);
    addBrowse(QStringLiteral("txtLowSrc"), QStringLiteral("btnLowSrc"), QStringLiteral("Select a File"),
              images);
    addBrowse(
        QStringLiteral("txtDynSource"), QStringLiteral("btnDynSource"), QStringLiteral("Select a File"),
        QStringLiteral("Animation Files (*.avi);;Web Images (*.jpg *.gif *.png *.jpeg);;All Files (*)"));
    auto* recalc = Named(new QPushButton(QStringLiteral("<<   &Recalc Size"), this),
                         QStringLiteral("btnRecalc"), QStringLiteral("Recalc Size"));
    recalc->setToolTip(QStringLiteral("Recalculate the size and width of the image"));
    auto* clear = Named(new QPushButton(QStringLiteral("&Clear"), this), QStringLiteral("cmdClear"),
                        QStringLiteral("Clear"));
    box_ = new QScrollArea(this);
    box_->setObjectName(QStringLiteral("scrBox"));
    box_->setAlignment(Qt::AlignCenter);
    box_->setMinimumSize(200, 160);
    preview_ = new QLabel(box_);
    preview_->setObjectName(QStringLiteral("Preview"));
    preview_->setAlignment(Qt::AlignCenter);
    box_->setWidget(preview_);
    // The label keeps its own size inside the scroll area, so a large picture can be scrolled. It
    // also means that adjustSize is needed after each change of its content.
    box_->setWidgetResizable(false);
    extras_->layout()->addWidget(box_);
    static_cast<QVBoxLayout*>(extras_->layout())->setStretchFactor(box_, 1);
    preview_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(preview_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PreviewMenu()->popup(preview_->mapToGlobal(at)); });
    extras_->layout()->addWidget(recalc);
    extras_->layout()->addWidget(clear);
    connect(recalc, &QPushButton::clicked, this, [this] {
        act(QStringLiteral("btnRecalc"), QString());
        refreshPreview();
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        act(QStringLiteral("cmdClear"), QString());
        refreshPreview();
    });
    auto* source = static_cast<QLineEdit*>(Control(QStringLiteral("txtSource")));
    // editingFinished comes on Enter or when the focus leaves, so a half-typed path is not looked
    // up at each key.
    connect(source, &QLineEdit::editingFinished, this, &TfImg::refreshPreview);
    // addBrowse connected its handler first, and Qt calls handlers in the order of connection, so
    // the chosen file is in the model by the time the preview refreshes.
    for (const char* b : {"btnSource"})
        connect(static_cast<QToolButton*>(Control(QString::fromLatin1(b))), &QToolButton::clicked, this,
                &TfImg::refreshPreview);
    auto* infinite = static_cast<QCheckBox*>(Control(QStringLiteral("chkDynInfinite")));
    auto loops = [this, infinite] {
        for (const char* f : {"txtDynLoop", "txtDynLoopDelay"})
            Control(QString::fromLatin1(f))->setEnabled(!infinite->isChecked());
    };
    connect(infinite, &QCheckBox::toggled, this, loops);
    loops();
    refreshPreview();
}

// Built on first use and kept. Whether Properties is enabled is worked out afresh at each call,
// because the preview file can change or vanish between two openings. Properties must stay the
// first action, as that is the one switched.
QMenu* TfImg::PreviewMenu() {
    if (!menu_) {
        menu_ = new QMenu(this);
        QAction* properties = menu_->addAction(QStringLiteral("&Properties"), this, [this] {
            if (ShowProperties && !previewFile_.isEmpty()) ShowProperties(previewFile_);
        });
        properties->setObjectName(QStringLiteral("mnuPreviewProperties"));
        menu_->addAction(QStringLiteral("Cancel"));
    }
    menu_->actions().first()->setEnabled(ShowProperties && !previewFile_.isEmpty() &&
                                         QFileInfo(previewFile_).isFile());
    return menu_;
}

// Starts from the "Preview Unavailable" text, so the early return below leaves that text and an
// empty previewFile_. previewFile_ is set again only when a picture is really shown.
void TfImg::refreshPreview() {
    Push();
    const QString file = Model().PreviewFile();
    previewFile_.clear();
    preview_->setPixmap(QPixmap());
    preview_->setText(QStringLiteral("Preview Unavailable"));
    preview_->adjustSize();
    if (file.isEmpty() || !QFileInfo(file).isFile() || !ImageLibCanRead(file)) return;
    // A large picture is decoded beside the window thread.
    auto* watcher = new QFutureWatcher<QImage>(this);
    // By the time the decoding ends the model may name another file; such a late result is
    // dropped, as is a picture that could not be decoded. The connection is made before setFuture,
    // so even a job that ends at once is reported.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, file] {
        watcher->deleteLater();
        const QImage image = watcher->result();
        if (image.isNull() || Model().PreviewFile() != file) return;
        previewFile_ = file;
        preview_->setPixmap(QPixmap::fromImage(image));
        preview_->adjustSize();
    });
    // The job holds its own copy of the path and yields a QImage, which may be made outside the
    // window thread; the QPixmap is made in the handler, back in that thread. If the window goes
    // first, the watcher goes with it and the job ends without touching either.
    watcher->setFuture(QtConcurrent::run([file] { return QImage(file); }));
}

// ---- anchor ----

TfAnchor::TfAnchor(QWidget* parent) : TagDialogWindow(MakeTagDialog(QStringLiteral("TfAnchor")), parent) {
    Model().OriginalTag.clear();
    auto* url = Control(QStringLiteral("cboURL"));
    auto* row = new QHBoxLayout;
    auto* grid = findChild<QGridLayout*>();
    int r = 0, c = 0, rs = 0, cs = 0;
    // The position has to be read before removeWidget, since the grid forgets it. The field then
    // returns to the same cell inside a row that also holds the three buttons. This needs cboURL
    // to sit directly in the grid, not in a row.
    grid->getItemPosition(grid->indexOf(url), &r, &c, &rs, &cs);
    grid->removeWidget(url);
    row->addWidget(url, 1);
    auto* source = Named(new QToolButton(this), QStringLiteral("btnSource"), QStringLiteral("Browse"));
    source->setText(QStringLiteral("..."));
    auto* favorites =
        Named(new QToolButton(this), QStringLiteral("btnFavorites"), QStringLiteral("Favorites"));
    favorites->setText(QStringLiteral("Fav"));
    favorites->setToolTip(QStringLiteral("Select from MSIE favorites"));
    auto* bookmarks =
        Named(new QToolButton(this), QStringLiteral("btnBookmarks"), QStringLiteral("Bookmarks"));
    bookmarks->setText(QStringLiteral("Bmk"));
    bookmarks->setToolTip(QStringLiteral("Select from Netscape bookmarks"));
    for (QToolButton* b : {source, favorites, bookmarks}) row->addWidget(b);
    grid->addLayout(row, r, c);
    // Either button stays hidden while its setting is empty.
    const QString favoritesFolder = FavoritesFolder();
    const QString bookmarkFile = BookmarkFile();
    favorites->setVisible(QFileInfo(favoritesFolder).isDir());
    bookmarks->setVisible(!bookmarkFile.isEmpty() && QFileInfo(bookmarkFile).isFile());
    connect(source, &QToolButton::clicked, this, [this] {
        ui::FileRequest request;
        request.caption = QStringLiteral("Select HTML Document");
        // The filter comes from a dynamic property that the opener may set on this window; without
        // it all files are offered.
        request.filter = property("openFilter").toString();
        if (request.filter.isEmpty()) request.filter = QStringLiteral("All Files (*)");
        request.suggested = Model().BaseFolder;
        if (const auto chosen = ui::chooseFile(request, this)) act(QStringLiteral("btnSource"), *chosen);
    });
    connect(favorites, &QToolButton::clicked, this, [this, favoritesFolder] {
        ui::FileRequest request;
        request.caption = QStringLiteral("Select Shortcut");
        request.filter = QStringLiteral("Internet Shortcuts (*.url *.URL)");
        request.suggested = favoritesFolder;
        if (const auto chosen = ui::chooseFile(request, this)) SetURL(ShortcutURLOf(*chosen));
    });
    connect(bookmarks, &QToolButton::clicked, this, [this, bookmarkFile] {
        if (!QFileInfo(bookmarkFile).isFile()) return;
        TfBookmarks picker(this);
        picker.LoadBookmarkFile(bookmarkFile);
        if (RunModal(picker) == QDialog::Accepted) SetURL(picker.SelectedURL());
    });
}

void TfAnchor::SetURL(const QString& url) { act(QStringLiteral("SetURL"), url); }

// ---- body ----

TfBody::TfBody(QWidget* parent) : TagDialogWindow(MakeTagDialog(QStringLiteral("TfBody")), parent) {
    addBrowse(QStringLiteral("txtImage"), QStringLiteral("btnImage"), QStringLiteral("Select an Image"),
              QStringLiteral("Web Images (*.jpg *.gif);;All Files (*)"));
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("pnlPreview"));
    // Without this the panel would not paint its own Window colour, and the chosen background
    // would not show.
    panel_->setAutoFillBackground(true);
    panel_->setMinimumSize(180, 140);
    auto* layout = new QVBoxLayout(panel_);
    image_ = new QLabel(panel_);
    image_->setObjectName(QStringLiteral("Preview"));
    layout->addWidget(image_);
    // The order must match the fore array in refreshPreview, which is read with the same index as
    // the samples.
    for (const char* text : {"Text", "Link", "Visited link", "Active link"}) {
        auto* l = new QLabel(QString::fromUtf8(text), panel_);
        samples_ << l;
        layout->addWidget(l);
    }
    layout->addStretch();
    extras_->layout()->addWidget(panel_);
    for (const char* c : {"qvColorBG", "qvColorText", "qvColorLink", "qvColorVLink", "qvColorALink"})
        connect(static_cast<TqvColorCombo*>(Control(QString::fromLatin1(c))), &TqvColorCombo::ColorSelect,
                this, &TfBody::refreshPreview);
    connect(static_cast<QToolButton*>(Control(QStringLiteral("btnImage"))), &QToolButton::clicked, this,
            &TfBody::refreshPreview);
    refreshPreview();
}

void TfBody::refreshPreview() {
    Push();
    // A colour left unassigned, or a combo without a current entry, takes the fallback: grey page,
    // black text, and blue, purple and red links. The fallback colours the preview and is not
    // written to the field.
    auto color = [this](const char* name, QColor unassigned) {
        auto* c = static_cast<TqvColorCombo*>(Control(QString::fromLatin1(name)));
        return c->IsUnassigned() || c->currentIndex() < 0 ? unassigned : c->GetColor();
    };
    QPalette p = panel_->palette();
    p.setColor(QPalette::Window, color("qvColorBG", QColor(192, 192, 192)));
    panel_->setPalette(p);
    const QColor fore[] = {color("qvColorText", Qt::black), color("qvColorLink", Qt::blue),
                           color("qvColorVLink", QColor(128, 0, 128)), color("qvColorALink", Qt::red)};
    for (int i = 0; i < samples_.size(); ++i) {
        QPalette lp = samples_[i]->palette();
        lp.setColor(QPalette::WindowText, fore[i]);
        samples_[i]->setPalette(lp);
    }
    const QString file = Model().PreviewFile();
    // Cleared first, so a missing or unreadable file leaves no old picture. The picture is fitted
    // into 160 by 80 with its proportions kept: 800 by 200 becomes 160 by 40, and a small 20 by 20
    // is enlarged to 80 by 80. Unlike in TfImg, it is decoded in the window thread.
    image_->clear();
    if (!file.isEmpty() && QFileInfo(file).isFile() && ImageLibCanRead(file))
        image_->setPixmap(QPixmap(file).scaled(160, 80, Qt::KeepAspectRatio));
}

// ---- list ----

TfList::TfList(QWidget* parent) : TagDialogWindow(MakeTagDialog(QStringLiteral("TfList")), parent) {
    auto* clear = Named(new QPushButton(QStringLiteral("&Clear"), this), QStringLiteral("cmdClear"),
                        QStringLiteral("Clear"));
    extras_->layout()->addWidget(clear);
    static_cast<QVBoxLayout*>(extras_->layout())->addStretch();
    connect(clear, &QPushButton::clicked, this, [this] { act(QStringLiteral("cmdClear"), QString()); });
    // A changed row count takes effect as the field is left.
    auto* rows = static_cast<QLineEdit*>(Control(QStringLiteral("txtRows")));
    // Waiting for the end of editing means that typing 12 does not first set the count to 1. The
    // step buttons change the text by code, which gives no such signal, and therefore call act
    // themselves.
    connect(rows, &QLineEdit::editingFinished, this,
            [this, rows] { act(QStringLiteral("txtRows"), rows->text()); });
}

// ---- document skeleton ----

TfQuickStart::TfQuickStart(QWidget* parent)
    : TagDialogWindow(MakeTagDialog(QStringLiteral("TfQuickStart")), parent) {}

void TfQuickStart::accept() {
    // Push comes first because Checked reads the model, not the check box. The BODY tag is handed
    // over before the common accept, which may still refuse; the window then stays open, and a
    // further OK asks for the body again.
    Push();
    if (Model().Checked(QStringLiteral("chkBody"))) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        TfBody body(this);
        body.Model().lowerCaseFiles = Model().lowerCaseFiles;
        body.Model().BaseFolder = Model().BaseFolder;
        body.Model().LoadFromTag(QString());
        QApplication::restoreOverrideCursor();
        // Without a BODY tag the skeleton is not finished: stay open.
        if (RunModal(body) != QDialog::Accepted) return;
        Model().Set(QStringLiteral("BodyTag"), body.Model().StartTag());
    }
    TagDialogWindow::accept();
}

// ---- ActiveX ----

TfActiveX::TfActiveX(QWidget* parent) : TagDialogWindow(MakeTagDialog(QStringLiteral("TfActiveX")), parent) {
    // OK stays off when the model already has a reason to refuse; showEvent tells the reason.
    if (auto* ok = findChild<QPushButton*>(QStringLiteral("btnOK")))
        ok->setEnabled(Model().Refusal().isEmpty());
    // The list takes the height; the choices stand below it.
    resize(460, 420);
}

void TfActiveX::showEvent(QShowEvent* event) {
    TagDialogWindow::showEvent(event);
    const QString refusal = Model().Refusal();
    if (refusal.isEmpty() || told_) return;
    // showEvent runs again when a hidden window is shown anew, and the flag keeps the message to
    // one. The zero timer opens it after the show event has returned instead of in the middle of
    // it, and with this window as context it is dropped if the window is destroyed first.
    told_ = true;
    QTimer::singleShot(0, this, [this, refusal] { ui::error(kAppTitle, refusal, this); });
}

// ---- bookmark picker ----

TfBookmarks::TfBookmarks(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfBookmarks"));
    setWindowTitle(QStringLiteral("Netscape Bookmarks"));
    list_ = Named(new QListView(this), QStringLiteral("lstBookmarks"), QStringLiteral("Bookmarks"));
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    urls_ = new QStringListModel(list_);
    list_->setModel(urls_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName(QStringLiteral("btnOK"));
    ok_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListView::doubleClicked, this, &QDialog::accept);
    auto* all = new QVBoxLayout(this);
    all->addWidget(list_, 1);
    all->addWidget(buttons);
    resize(420, 360);
    PrepareDialog(*this, list_);
}

// The list is emptied and OK switched off first, so both early returns leave OK off. A missing
// file is passed over in silence, while a failed read is reported. The first row is made current
// after loading, so OK works without a click in the list.
void TfBookmarks::LoadBookmarkFile(const QString& path) {
    urls_->setStringList({});
    ok_->setEnabled(false);
    if (!QFileInfo(path).isFile()) return;
    QByteArray bytes;
    if (!ReadFileText(path, bytes)) {
        ui::error(kAppTitle, QStringLiteral("Unable to open bookmark file."), this);
        return;
    }
    urls_->setStringList(BookmarkURLs(QString::fromUtf8(bytes)));
    ok_->setEnabled(urls_->rowCount() > 0);
    if (urls_->rowCount()) list_->setCurrentIndex(urls_->index(0, 0));
}

// A row can stay current after its selection is cleared; the result is empty then, as it is with
// an empty list.
QString TfBookmarks::SelectedURL() const {
    const QModelIndex current = list_->currentIndex();
    return current.isValid() && list_->selectionModel()->isSelected(current) ? current.data().toString()
                                                                             : QString();
}

// ---- the two option dialogs ----

namespace {

// The stretch and the buttons go to the end of the layout, so this has to be called after the
// choices were added.
QDialogButtonBox* OkCancel(QDialog* d, QVBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    layout->addStretch();
    layout->addWidget(buttons);
    return buttons;
}

}  // namespace

TfConvertTags::TfConvertTags(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfConvertTags"));
    setWindowTitle(QStringLiteral("Convert Tags"));
    auto* layout = new QVBoxLayout(this);
    auto* up = Named(new QRadioButton(QStringLiteral("Convert all tags to &UPPERCASE"), this),
                     QStringLiteral("optUCase"), QStringLiteral("Convert all tags to UPPERCASE"));
    auto* low = Named(new QRadioButton(QStringLiteral("Convert all tags to &lowercase"), this),
                      QStringLiteral("optLCase"), QStringLiteral("Convert all tags to lowercase"));
    auto* all = Named(new QCheckBox(QStringLiteral("&All open documents"), this),
                      QStringLiteral("chkAllOpen"), QStringLiteral("All open documents"));
    // The two radio buttons need no group: Qt keeps one of them on because they share a parent.
    // Checking the first makes sure that one is chosen from the start.
    up->setChecked(true);
    // The box starts hidden and unchecked, so AllDocumentsChosen is false until something changes
    // it.
    all->hide();
    for (QWidget* w : {static_cast<QWidget*>(up), static_cast<QWidget*>(low), static_cast<QWidget*>(all)})
        layout->addWidget(w);
    OkCancel(this, layout);
    PrepareDialog(*this, up);
}

// The button is found by object name and used without a null check, so the name must match the one
// given in the constructor.
bool TfConvertTags::UpperCaseChosen() const {
    return findChild<QRadioButton*>(QStringLiteral("optUCase"))->isChecked();
}
bool TfConvertTags::AllDocumentsChosen() const {
    return findChild<QCheckBox*>(QStringLiteral("chkAllOpen"))->isChecked();
}

TfConvertTable::TfConvertTable(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfConvertTable"));
    setWindowTitle(QStringLiteral("Convert Table"));
    auto* layout = new QVBoxLayout(this);
    auto* rows = Named(new QRadioButton(QStringLiteral("Convert each line as a separate row"), this),
                       QStringLiteral("optRows"), QStringLiteral("Convert each line as a separate row"));
    auto* columns =
        Named(new QRadioButton(QStringLiteral("Convert each line as a separate column"), this),
              QStringLiteral("optColumns"), QStringLiteral("Convert each line as a separate column"));
    rows->setChecked(true);
    layout->addWidget(rows);
    layout->addWidget(columns);
    OkCancel(this, layout);
    PrepareDialog(*this, rows);
}

bool TfConvertTable::LinesAreRows() const {
    return findChild<QRadioButton*>(QStringLiteral("optRows"))->isChecked();
}

// ---- by name ----

std::unique_ptr<TagDialogWindow> MakeTagWindow(const QString& name, QWidget* parent) {
    // Names with a window class of their own come first; further down they would get the common
    // window without the added previews and buttons. These classes make their own model by the
    // same name.
    if (name == QLatin1String("TfImg")) return std::make_unique<TfImg>(parent);
    if (name == QLatin1String("TfAnchor")) return std::make_unique<TfAnchor>(parent);
    if (name == QLatin1String("TfBody")) return std::make_unique<TfBody>(parent);
    if (name == QLatin1String("TfQuickStart")) return std::make_unique<TfQuickStart>(parent);
    if (name == QLatin1String("TfList")) return std::make_unique<TfList>(parent);
    if (name == QLatin1String("TfActiveX")) return std::make_unique<TfActiveX>(parent);
    // The two wizards have no window yet.
    if (name.endsWith(QLatin1String("Wizard"))) return nullptr;
    // A name without a model gives null, as a wizard does above, so the caller has to check the
    // result.
    std::unique_ptr<TagDialog> model = MakeTagDialog(name);
    if (!model) return nullptr;
    auto window = std::make_unique<TagDialogWindow>(std::move(model), parent);
    // The dialogs from here on use the common window with a few additions. The conditions do not
    // exclude one another: TfBGSound gets a browse button and the loop rule.
    if (name == QLatin1String("TfTable") || name == QLatin1String("TfTableAttribute"))
        window->addImageBrowse();
    if (name == QLatin1String("TfFrame") || name == QLatin1String("TfFloatingFrame"))
        window->addDocumentBrowse();
    if (name == QLatin1String("TfBGSound"))
        window->addSourceBrowse(
            QStringLiteral("Select HTML Document"),
            QStringLiteral(
                "WAV Files (*.wav *.WAV);;MIDI Files (*.mid* *.MID*);;AU Files (*.au *.AU);;All Files (*)"));
    if (name == QLatin1String("TfMarquee") || name == QLatin1String("TfBGSound"))
        window->bindLoop(name == QLatin1String("TfBGSound"));
    if (name == QLatin1String("TfEmbed"))
        window->addSourceBrowse(QStringLiteral("Select a File"), QStringLiteral("All Files (*)"));
    if (name == QLatin1String("TfScript"))
        window->addSourceBrowse(QStringLiteral("Open HTML Document"), QStringLiteral("All Files (*)"));
    if (name == QLatin1String("TfApplet"))
        window->addBrowse(QStringLiteral("txtCode"), QStringLiteral("btnCode"),
                          QStringLiteral("Select a File"),
                          QStringLiteral("Class files (*.class);;All files (*)"));
    if (name == QLatin1String("TfFormElement")) {
        // Another kind lays the fields out anew and empties them.
        auto* kinds = static_cast<QComboBox*>(window->Control(QStringLiteral("cboFormElement")));
        TagDialogWindow* w = window.get();
        // activated comes from a choice by the user, so the Pull inside act, which sets the index
        // by code, cannot start this again. The model gets the position of the kind; the actions
        // of TfTSFile below go by their text.
        QObject::connect(kinds, &QComboBox::activated, w, [w](int index) {
            w->act(QStringLiteral("cboFormElement"), QString::number(index));
        });
    }
    if (name == QLatin1String("TfTSFile")) {
        // Another action enables the fields it uses.
        auto* actions = static_cast<QComboBox*>(window->Control(QStringLiteral("cboAction")));
        TagDialogWindow* w = window.get();
        QObject::connect(actions, &QComboBox::activated, w,
                         [w, actions] { w->act(QStringLiteral("cboAction"), actions->currentText()); });
        auto* destination = static_cast<QLineEdit*>(window->Control(QStringLiteral("txtDestination")));
        auto* browse = new QToolButton(w);
        // The name matches txtDestination, so Pull finds the button and switches it together with
        // a field of the file kind. The Pull below applies this to the new button, which the
        // constructor's Pull came too early for.
        browse->setObjectName(QStringLiteral("btnDestination"));
        browse->setAccessibleName(QStringLiteral("Browse"));
        browse->setText(QStringLiteral("..."));
        for (QHBoxLayout* row : w->findChildren<QHBoxLayout*>())
            if (row->indexOf(destination) >= 0) row->addWidget(browse);
        w->Pull();
        QObject::connect(browse, &QToolButton::clicked, w, [w, destination] {
            TqvBrowseDlg folder;
            folder.Title = QStringLiteral("Select Directory");
            folder.Directory = destination->text();
            // Only the control changes here; the model takes the text at the next Push.
            if (folder.Execute(w)) destination->setText(folder.Directory);
        });
    }
    if (name == QLatin1String("TfFont")) {
        // The families go into the model's items, and Pull sees the difference and refills the
        // combo. Filling the combo alone would not last, as the next Pull would bring back the
        // items of the model.
        QStringList families = QFontDatabase::families();
        families.sort();
        window->Model().Field(QStringLiteral("cboFace"))->items = families;
        window->Pull();
    }
    return window;
}

}  // namespace pennwick
