/*
 * Lays the controls of a TagDialogWindow out on six tab pages of its own and turns their contents
 * into a script. The window itself keeps only the item list; the other values live in the tag
 * dialog's model, which receives them through Push. GetScript pushes the controls, adds the page
 * number and the item rows to the model, and then asks it for the text. Both GetScript and
 * ToClipboardChosen read the controls at the moment of the call, so the window must still exist
 * then.
 */
#include "editor/dialogs/ui/script_windows.h"

#include "editor/core/controls/modal.h"
#include "editor/core/core/startup.h"
#include "editor/dialogs/core/script_dialogs.h"
#include "editor/dialogs/core/text_rows_model.h"
#include "editor/dialogs/ui/dialog_base.h"
#include "editor/dialogs/ui/tag_windows.h"

#include "platform/ui/prompt.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace pennwick {

namespace {

// Asks for one line of text with a box the tests and the scripted driver can answer.
std::optional<QString> AskText(QWidget* parent, const QString& title, const QString& label,
                               const QString& text) {
    // Cancel gives nullopt, while OK on an empty box gives an empty string, so the two stay
    // distinct and the caller decides what an empty answer means.
    QInputDialog box(parent);
    box.setObjectName(QStringLiteral("dlgInput"));
    box.setWindowTitle(title);
    box.setLabelText(label);
    box.setTextValue(text);
    if (RunModal(box) != QDialog::Accepted) return std::nullopt;
    return box.textValue();
}

}  // namespace

// The controls placed here change parent when a layout installed on a page or on the window takes
// them. From then on fields_ serves as the link between them and the model and is not shown
// itself.
TfScriptWizard::TfScriptWizard(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfScriptWizard"));
    setWindowTitle(QStringLiteral("Script Wizard"));
    // The fields are the model's; this window only places them on the pages.
    fields_ = std::make_unique<TagDialogWindow>(MakeTagDialog(QStringLiteral("TfScriptWizard")));
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("pgScripts"));
    auto field = [this](const char* name) {
        QWidget* w = fields_->Control(QString::fromLatin1(name));
        return w;
    };
    // addTab appends, so the index passed in matches the tab's position only if the pages are made
    // in the order 0 to 5. GetScript sends that position to the model as the page, so a page made
    // out of turn would yield another page's script.
    auto page = [this](int index) {
        auto* p = new QWidget(pages_);
        pages_->addTab(p, ScriptWizardPages()[index]);
        return p;
    };
    auto* menu = page(0);
    auto* ml = new QVBoxLayout(menu);
    auto* title = new QFormLayout;
    auto* titleLabel = new QLabel(QStringLiteral("&Title:"), menu);
    titleLabel->setBuddy(field("txtTitle"));
    title->addRow(titleLabel, field("txtTitle"));
    ml->addLayout(title);
    itemRows_ = new TextRowsModel({QStringLiteral("Name"), QStringLiteral("URL")}, this);
    items_ = new QTreeView(menu);
    items_->setObjectName(QStringLiteral("lstItems"));
    items_->setAccessibleName(QStringLiteral("Items"));
    items_->setModel(itemRows_);
    items_->setRootIsDecorated(false);
    items_->setUniformRowHeights(true);
    auto* itemRow = new QHBoxLayout;
    itemRow->addWidget(items_, 1);
    auto* itemButtons = new QVBoxLayout;
    auto* add = new QPushButton(QStringLiteral("&Add..."), menu);
    add->setObjectName(QStringLiteral("btnAdd"));
    auto* del = new QPushButton(QStringLiteral("&Delete"), menu);
    del->setObjectName(QStringLiteral("btnDelete"));
    itemButtons->addWidget(add);
    itemButtons->addWidget(del);
    itemButtons->addStretch();
    itemRow->addLayout(itemButtons);
    ml->addLayout(itemRow, 1);
    connect(add, &QPushButton::clicked, this, &TfScriptWizard::AddItem);
    connect(del, &QPushButton::clicked, this, &TfScriptWizard::DeleteItem);

    auto* fade = page(1);
    auto* fl = new QFormLayout(fade);
    // Only the first entry spells out std::pair; the second one's bare braces take their type from
    // it.
    for (auto [name, label] : {std::pair{"qvFadeFrom", "Fade &from:"}, {"qvFadeTo", "Fade &to:"}}) {
        auto* l = new QLabel(QString::fromUtf8(label), fade);
        l->setBuddy(field(name));
        fl->addRow(l, field(name));
    }
    auto* speedRow = new QHBoxLayout;
    speedRow->addWidget(field("txtSpeed"), 1);
    // The two speed buttons are found as descendants of fields_, so this lookup has to happen
    // before the form layout takes the row and gives them a new parent.
    speedRow->addWidget(fields_->findChild<QWidget*>(QStringLiteral("updSpeedUp")));
    speedRow->addWidget(fields_->findChild<QWidget*>(QStringLiteral("updSpeedDown")));
    auto* speedLabel = new QLabel(QStringLiteral("&Speed:"), fade);
    speedLabel->setBuddy(field("txtSpeed"));
    fl->addRow(speedLabel, speedRow);
    auto* buster = page(2);
    (new QVBoxLayout(buster))
        ->addWidget(new QLabel(
            QStringLiteral("This script takes the page out of any frame set it is shown in."), buster));
    // These pages differ only in the prefix field they hold. The indexes must go on from page 2
    // without a gap, because each call appends a tab.
    for (auto [index, name] :
         {std::pair{3, "txtModifiedPrefix"}, {4, "txtBrowserPrefix"}, {5, "txtURLPrefix"}}) {
        auto* p = page(index);
        auto* l = new QFormLayout(p);
        auto* label = new QLabel(QStringLiteral("&Prefix:"), p);
        label->setBuddy(field(name));
        l->addRow(label, field(name));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    // OK only closes the window with Accepted; no script is made until GetScript is called.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* all = new QVBoxLayout(this);
    all->addWidget(pages_, 1);
    // The two destination buttons stand below the tabs, so one choice holds for whichever page is
    // current.
    all->addWidget(field("optInsert"));
    all->addWidget(field("optClipboard"));
    all->addWidget(buttons);
    resize(520, 380);
    PrepareDialog(*this, field("txtTitle"));
}

// Defined here because the header only forward-declares TagDialogWindow, and unique_ptr needs the
// complete type to delete it.
TfScriptWizard::~TfScriptWizard() = default;

TagDialog& TfScriptWizard::Model() { return fields_->Model(); }

bool TfScriptWizard::AddItem() {
    const auto name = AskText(this, QStringLiteral("Add Item Name"),
                              QStringLiteral("Enter the Name for the new item:"), QStringLiteral("Name"));
    if (!name) return false;
    // The name is checked before the URL is asked for, so a duplicate costs one question only. The
    // comparison is exact: with "Home" in the list, "Home" is refused but "home" is accepted.
    for (int i = 0; i < itemRows_->rowCount(); ++i)
        if (itemRows_->Text(i, 0) == *name) {
            talvern::ui::inform(kAppTitle, QStringLiteral("This name already exists in the list."), this);
            return false;
        }
    const auto url = AskText(this, QStringLiteral("Add Item URL"),
                             QStringLiteral("Enter the URL for the new item:"), QStringLiteral("URL"));
    // A cancelled box and a URL of nothing but spaces both end here, before any row has been
    // added.
    if (!url || url->trimmed().isEmpty()) return false;
    // AppendRow's result is used as the new row's number, so the new item can be selected and
    // scrolled into view.
    const QModelIndex item = itemRows_->index(itemRows_->AppendRow({*name, *url}), 0);
    items_->setCurrentIndex(item);
    items_->scrollTo(item);
    return true;
}

void TfScriptWizard::DeleteItem() {
    // The current index is invalid when no item is current, as in an empty list, and then nothing
    // is removed. Only its row counts, so either column may be the current one.
    if (const QModelIndex at = items_->currentIndex(); at.isValid()) itemRows_->RemoveRow(at.row());
}

// The model must have everything before StartTag builds the text: first the controls, then the
// page, then the items. The whole list is sent again on each call, after ClearItems, one
// "name|URL" string for each row; "Home" with "index.htm" goes as "Home|index.htm".
QString TfScriptWizard::GetScript() {
    fields_->Push();
    TagDialog& m = Model();
    m.Set(QStringLiteral("page"), QString::number(pages_->currentIndex()));
    m.Set(QStringLiteral("ClearItems"), {});
    for (int i = 0; i < itemRows_->rowCount(); ++i)
        m.Set(QStringLiteral("item"), itemRows_->Text(i, 0) + QLatin1Char('|') + itemRows_->Text(i, 1));
    const QString script = m.StartTag();
    // The notice is read after StartTag, since it tells how that call went. The error box does not
    // change what is returned.
    if (!m.Notice().isEmpty()) talvern::ui::error(kAppTitle, m.Notice(), this);
    return script;
}

// Pushes first, so that the model knows which destination button is checked now.
bool TfScriptWizard::ToClipboardChosen() {
    fields_->Push();
    return !Model().Checked(QStringLiteral("optInsert"));
}

}  // namespace pennwick
