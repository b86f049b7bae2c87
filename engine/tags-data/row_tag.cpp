// iSQLRow: one row of a table written from the request's variables, the
// statement built from the table's catalog description. Names go into the
// statement only when they are plain names; numbers only when they read as
// numbers; every other value is a bound parameter.
#include <set>
#include <string>
#include <vector>

#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/odbc_core.h"
#include "engine/tags-data/page_sql.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// A type of 0 is none of the numeric types, so a column whose type was never filled in has its
// value bound as a parameter.
struct Column {
    std::string name;
    SQLSMALLINT type = 0;
};

// Decides how AddValue writes a value. Types not listed here, dates and character types among
// them, are bound as text and left for the driver to convert.
bool IsNumericType(SQLSMALLINT type) {
    switch (type) {
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE:
        case SQL_BIGINT:
        case SQL_TINYINT:
            return true;
        default:
            return false;
    }
}

// The primary key reading supplies names only; Describe copies the types of the keys over from the
// columns.
struct Table {
    std::vector<Column> columns;
    std::vector<Column> keys;
};

// Reads the rows of a catalog result: column 4 the name, and with `typed`
// column 5 the type. 0 after 740 for a name that is not a plain name.
int ReadCatalog(Block* store, SQLHSTMT stmt, bool typed, std::vector<Column>* out) {
    while (Succeeded(SQLFetch(stmt))) {
        Column c;
        if (!ReadColumnText(stmt, 4, &c.name, nullptr, 255)) return Fail(store, 350);
        // Column 5 is the data type only in the result of SQLColumns. In that of SQLPrimaryKeys it
        // is the position within the key, so that call passes false.
        if (typed) {
            SQLLEN indicator = 0;
            SQLGetData(stmt, 5, SQL_C_SSHORT, &c.type, 0, &indicator);
        }
        // Column names from the catalog end up in statement text as well. One name that is not
        // plain fails the whole tag, even if VARS would leave that column out.
        if (!IsPlainName(c.name)) return Fail(store, 740);
        out->push_back(c);
    }
    return 1;
}

int Describe(Block* store, SqlSession* s, const std::string& table, const std::string& qualifier,
             Table* out) {
    // The ODBC calls take non-const pointers, hence the casts. The pointers lead into the caller's
    // strings, which outlive the calls.
    auto arg = [](const std::string& v) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(v.c_str())); };
    SQLAllocHandle(SQL_HANDLE_STMT, s->conn, &s->stmt);
    if (!Succeeded(
            SQLColumns(s->stmt, arg(qualifier), SQL_NTS, nullptr, 0, arg(table), SQL_NTS, nullptr, 0))) {
        GetSQLError(store, SQL_NULL_HENV, s->conn, s->stmt);
        return Fail(store, 350);
    }
    if (!ReadCatalog(store, s->stmt, true, &out->columns)) return 0;
    // The handle still holds the column result, so it is dropped and a new one allocated for the
    // key query.
    DropStatement(&s->stmt);
    SQLAllocHandle(SQL_HANDLE_STMT, s->conn, &s->stmt);
    if (!Succeeded(SQLPrimaryKeys(s->stmt, arg(qualifier), SQL_NTS, nullptr, 0, arg(table), SQL_NTS))) {
        GetSQLError(store, SQL_NULL_HENV, s->conn, s->stmt);
        return Fail(store, 350);
    }
    if (!ReadCatalog(store, s->stmt, false, &out->keys)) return 0;
    // Without the copied type a numeric key would skip the number check and be bound like text.
    // Names are compared without case, as the two results may spell them differently.
    for (Column& key : out->keys)
        for (const Column& c : out->columns)
            if (ascii::equalsNoCase(c.name, key.name)) key.type = c.type;
    // For an unknown table the catalog call may well succeed with no rows, so the emptiness is
    // tested here and given a message of its own.
    if (out->columns.empty()) {
        block_revise(store, "i_sqlerrortext", "The table has no columns or does not exist.");
        return Fail(store, 350);
    }
    return 1;
}

bool IsKey(const Table& t, const std::string& name) {
    for (const Column& k : t.keys)
        if (ascii::equalsNoCase(k.name, name)) return true;
    return false;
}

// The statement under construction: text with "?" markers and their values.
struct Built {
    // The values must stand in the order of the markers in the text, so both are appended
    // together.
    std::string text;
    SqlParams params;
};

// Writes a column's value: a checked number as it is, any other value bound.
int AddValue(Block* store, const Column& c, const std::string& value, Built* b) {
    if (IsNumericType(c.type)) {
        // A number is written into the statement unquoted and unbound, so the check has to come
        // first. For an integer column, 42 is written as it is, while 4x ends with error 350.
        if (!IsNumberText(value)) {
            block_revise(store, "i_sqlerrortext", ("Not a number for column " + c.name).c_str());
            return Fail(store, 350);
        }
        b->text += value;
        return 1;
    }
    b->text += "?";
    b->params.push_back(value);
    return 1;
}

int KeyClause(Block* store, const Table& t, Built* b) {
    // Without a key there would be no WHERE, and an UPDATE or DELETE would reach the whole table,
    // so the tag refuses such tables.
    if (t.keys.empty()) {
        block_revise(store, "i_sqlerrortext", "The table has no primary key.");
        return Fail(store, 350);
    }
    b->text += " WHERE ";
    bool firstKey = true;
    for (const Column& k : t.keys) {
        if (!firstKey) b->text += " AND ";
        firstKey = false;
        // For an integer key id with value 7 and a text key lang with value en, the clause becomes
        // WHERE id = 7 AND lang = ?, with en bound.
        b->text += k.name + " = ";
        if (!AddValue(store, k, block_find(store, k.name.c_str()), b)) return 0;
    }
    return 1;
}

std::set<std::string> VarNames(const std::string& vars) {
    std::set<std::string> names;
    std::string name;
    // The added comma closes the last name. Any character outside the name set separates, and the
    // set drops repeats: Title, body;title gives body and title.
    for (char c : vars + ",") {
        bool part = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '$' || c == '-' || c == '.';
        if (part)
            name += ascii::lower(c);
        else if (!name.empty())
            names.insert(name), name.clear();
    }
    return names;
}

bool Takes(const std::set<std::string>& vars, const std::string& name) {
    // An empty set means no restriction, so leaving VARS out selects all columns. Takes lowers the
    // name because VarNames stored its names in lower case.
    if (vars.empty()) return true;
    std::string lower;
    for (char c : name) lower += ascii::lower(c);
    return vars.count(lower) != 0;
}

int BuildInsert(Block* store, const Table& t, const std::set<std::string>& vars, const std::string& table,
                Built* b) {
    std::string names;
    // Names and values grow side by side in two lists, so a column must add to both or to neither.
    Built values;
    for (const Column& c : t.columns) {
        // Key columns are left out of the INSERT, which leaves their values to the database.
        if (IsKey(t, c.name) || !Takes(vars, c.name)) continue;
        if (!names.empty()) {
            names += ", ";
            values.text += ", ";
        }
        names += c.name;
        // An INSERT writes NULL for a column whose variable is not set, whereas an UPDATE leaves
        // such a column out and so keeps its stored value.
        if (!IsBlock(store, c.name.c_str()))
            values.text += "NULL";
        else if (!AddValue(store, c, block_find(store, c.name.c_str()), &values))
            return 0;
    }
    b->text = "INSERT into " + table + " (" + names + ") " + " values (" + values.text + ")";
    b->params = values.params;
    return 1;
}

int BuildUpdate(Block* store, const Table& t, const std::set<std::string>& vars, const std::string& table,
                Built* b) {
    b->text = "UPDATE " + table + " SET ";
    bool first = true;
    for (const Column& c : t.columns) {
        if (IsKey(t, c.name) || !Takes(vars, c.name) || !IsBlock(store, c.name.c_str())) continue;
        if (!first) b->text += ", ";
        first = false;
        b->text += c.name + " = ";
        if (!AddValue(store, c, block_find(store, c.name.c_str()), b)) return 0;
    }
    // The key clause comes last because its values follow those of the SET list in the same
    // parameter list.
    return KeyClause(store, t, b);
}

// Whether the key clause finds a row; 0 after the driver refused.
int RowExists(Block* store, SqlSession* s, const std::string& table, const Table& t, bool* exists) {
    Built b;
    b.text = "SELECT * from " + table;
    // Fails for a table without a primary key, so an upsert needs one just as an update does.
    if (!KeyClause(store, t, &b)) return 0;
    DropStatement(&s->stmt);
    if (!ExecSQL(store, SQL_NULL_HENV, s->conn, &s->stmt, b.text, 0, 0, 0, &b.params)) return 0;
    *exists = Succeeded(SQLFetch(s->stmt));
    DropStatement(&s->stmt);
    return 1;
}

}  // namespace

VEXIL_DATA_HANDLER(SqlRowTag) {
    ClearOutput(output);
    Attr login, dbname, table, qualifier, op, vars;
    if (!login.Read(text, store, "LOGIN", "") || !dbname.Read(text, store, "DBNAME", "") ||
        !table.Read(text, store, "TABLE", "") || !qualifier.Read(text, store, "QUALIFIER", "%") ||
        !op.Read(text, store, "OP", "update") || !vars.Read(text, store, "VARS", ""))
        return 0;
    if (table.empty()) return Fail(store, 710);
    // The percent sign, which is the default, is the catalog search pattern that matches any
    // qualifier. It is no plain name and is let through by itself.
    if (!IsPlainName(table.view()) || (qualifier.view() != "%" && !IsPlainName(qualifier.view())))
        return Fail(store, 740);
    std::string kind;
    // Only the first four letters count, without case: DELETE, delete and dele all become dele. A
    // shorter word matches none of the four kinds and is refused.
    for (char c : op.view().substr(0, 4)) kind += ascii::lower(c);
    if (kind != "dele" && kind != "upda" && kind != "inse" && kind != "upse") {
        block_revise(store, "i_sqlerrortext", "Unknown operation.");
        return Fail(store, 350);
    }
    std::string dsn = dbname.str();
    Table t;
    Built b;
    {
        // The inner block ends the describing session before StartSQL opens the data source for
        // itself. The table description and the statement live outside the block because they are
        // needed afterwards.
        SqlSession s;
        if (!OpenDataSource(store, &dsn, login.str(), 1, &s.conn)) return 0;
        if (!Describe(store, &s, table.str(), qualifier.str(), &t)) return 0;
        if (kind == "upse") {
            bool exists = false;
            if (!RowExists(store, &s, table.str(), t, &exists)) return 0;
            // From here on an upsert is an ordinary update or insert, decided by whether the key
            // clause found a row.
            kind = exists ? "upda" : "inse";
        }
    }
    std::set<std::string> names = VarNames(vars.str());
    int ok = 0;
    if (kind == "dele") {
        b.text = "DELETE from " + table.str();
        ok = KeyClause(store, t, &b);
    } else if (kind == "upda") {
        ok = BuildUpdate(store, t, names, table.str(), &b);
    } else {
        ok = BuildInsert(store, t, names, table.str(), &b);
    }
    if (!ok) return 0;
    // OpenDataSource was given a pointer to this string and may have changed it, so StartSQL
    // starts again from the attribute.
    dsn = dbname.str();
    if (!StartSQL(store, "i_priv_stmt", &dsn, login.str(), b.text, nullptr, kSqlStatement, 1, 0, 0, 0,
                  &b.params))
        return 0;
    // Ends the query that StartSQL began under this same name, so it does not stay open for the
    // rest of the page.
    EndSQL(store, "i_priv_stmt", 1);
    return 1;
}

}  // namespace vexil::data
