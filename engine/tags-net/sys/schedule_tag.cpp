// ischedule: rows of the job table `schedule` that a scheduler outside the
// engine reads.
#include <string>

#include "engine/core/block.h"
#include "engine/core/tag_args.h"
#include "engine/core/tags.h"
#include "engine/tags-data/odbc_core.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/sys/sys_tags.h"
#include "platform/text/ascii.h"

namespace vexil::sys {
namespace {

using net::Attribute;

// A whole decimal number, as the numeric columns take; every driver then
// stores the same thing, whatever its typing.
bool IsNumber(const std::string& text) {
    // On an empty string text[0] is the terminating NUL, so i stays 0 and the size test refuses
    // it. A lone "-" gives i = 1, equal to its size, and is refused too; "-5" passes, "3.5" does
    // not.
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i)
        if (!ascii::isDigit(text[i])) return false;
    return true;
}

}  // namespace

// Connects first, then lets OP choose the statement, its parameters and the values that must be
// numeric. Values travel as bound parameters, apart from the SQL text.
VEXIL_SYS_HANDLER(ScheduleTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string op, name, index, start, interval, host, object, stop, timeout, port, user, pass, dbname;
    if (!Attribute(text, store, "OP", &op, "set") || !Attribute(text, store, "NAME", &name) ||
        !Attribute(text, store, "INDEX", &index) || !Attribute(text, store, "START", &start, "0:0:0") ||
        !Attribute(text, store, "INTERVAL", &interval, "300") ||
        !Attribute(text, store, "HOST", &host, "localhost") ||
        !Attribute(text, store, "OBJECT", &object, "index.htm") ||
        !Attribute(text, store, "STOP", &stop, "23:59:59") ||
        !Attribute(text, store, "TIMEOUT", &timeout, "30000") ||
        !Attribute(text, store, "PORT", &port, "80") || !Attribute(text, store, "USER", &user) ||
        !Attribute(text, store, "PASS", &pass) || !Attribute(text, store, "DBNAME", &dbname))
        return 0;
    data::SqlSession session;
    if (!data::DSConnect(store, &session.conn, dbname, "", "", 1)) return 0;

    std::string statement;
    // Keep this order in step with the question marks: UPDATE and INSERT both list their nine
    // columns this way, so one list serves both.
    data::SqlParams params{host, object, start, stop, interval, timeout, port, user, pass};
    // Holds pointers to the local strings, which must stay alive and in place until the check
    // below.
    std::vector<const std::string*> numbers{&interval, &timeout, &port};
    if (ascii::equalsNoCase(op, "set")) {
        statement =
            "UPDATE schedule SET host = ?, object = ?, start = ?, stop = ?, interval = ?, timeout = ?, "
            "port = ?, user = ?, pass = ? WHERE id = ?";
        params.push_back(index);
        // An empty INDEX is no number, so a set or delete without one ends in error 350 before any
        // row is touched.
        numbers.push_back(&index);
    } else if (ascii::equalsNoCase(op, "add")) {
        statement =
            "INSERT INTO schedule (host, object, start, stop, interval, timeout, port, user, pass) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
    } else if (ascii::equalsNoCase(op, "delete")) {
        statement = "DELETE FROM schedule WHERE id = ?";
        // This statement has a single mark, so the nine values are replaced; a bad PORT or
        // INTERVAL then cannot block a delete.
        params = {index};
        numbers = {&index};
    } else {
        // Any other OP runs no statement and still returns 1, though the connection has been made
        // by then.
        return 1;
    }
    for (const std::string* number : numbers)
        if (!IsNumber(*number)) {
            block_revise(store, "i_sqlerrortext", "A numeric column was given a value that is not a number.");
            // The statement is reported with its question marks, so the PASS value does not appear
            // in the variable.
            block_revise(store, "i_sqlerrorstmt", statement.c_str());
            return Fail(store, 350);
        }
    return data::ExecSQL(store, SQL_NULL_HENV, session.conn, &session.stmt, statement, 0, 0, 0, &params);
}

}  // namespace vexil::sys
