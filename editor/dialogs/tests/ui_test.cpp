#include "editor/dialogs/ui/dialog_base.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace pennwick;

TEST(DialogBase, OpensWithFocusInTheFirstFieldAndOkDefault) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* first = new QLineEdit(&dialog);
    layout->addWidget(first);
    layout->addWidget(new QLineEdit(&dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    dialog.show();
    PrepareDialog(dialog, first);
    QApplication::processEvents();
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isDefault());
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Cancel)->isDefault());
    EXPECT_EQ(QApplication::focusWidget(), first);
}
