// Every modal dialog of the editor runs through here, so that tests fill it
// in and close it instead of a person.
#pragma once

#include <QDialog>

#include <functional>

namespace pennwick {

// Shows DIALOG modally; its result (QDialog::Accepted is OK).
int RunModal(QDialog& dialog);

using ModalRunner = std::function<int(QDialog&)>;
class ModalRunnerScope {
public:
    explicit ModalRunnerScope(ModalRunner runner);
    ~ModalRunnerScope();
    ModalRunnerScope(const ModalRunnerScope&) = delete;
    ModalRunnerScope& operator=(const ModalRunnerScope&) = delete;

private:
    ModalRunner previous_;
};

// What every dialog does as it opens: focus in its first field, OK the
// default button (never Cancel), a grip to grow it.
void PrepareModalDialog(QDialog& dialog, QWidget* firstField);

}  // namespace pennwick
