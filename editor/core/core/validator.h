// The HTML validator without a window: the results file that the validator
// program writes from tidy's report, and the editor's reading of it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace pennwick {

// Each "line N column M - Warning: ..." (Error, Info) line of tidy's report
// as a MESSAGETYPE, LINENUMBER and MESSAGE block; "ENDOFFILE=YES" last.
QString ValidatorResultsFromTidy(const QString& report);

struct ValidatorRow {
    int image = 0;  // 0 comment, 1 error, 2 warning
    QString caption, message;
};
// The findings of a results file's lines; "No errors or warnings." when
// there are none.
QList<ValidatorRow> ReadValidatorResults(const QStringList& lines);
// The line a row's caption names (leading blanks allowed), 0 for none.
int ValidatorRowLine(const QString& caption);

// The editor's own folder for the copies and results (mode 0700, made when
// missing); empty when it cannot be made or is not the user's alone.
QString ValidatorFolder();
// The validator is present when tidy can be found.
bool ValidatorPresent();

}  // namespace pennwick
