// The all-in-one query tag, the stepwise query tags and the catalog tags.
#include <cstring>
#include <memory>
#include <string>

#include "engine/core/budget.h"
#include "engine/core/execute.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/settings.h"
#include "engine/core/tags.h"
#include "engine/core/variables.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/odbc_core.h"
#include "engine/tags-data/page_sql.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// Runs SQL statements and catalog look-ups for page tags. One tag takes a query through its whole
// life, while the stepwise tags open it, fetch from it and end it in separate calls, finding it
// again in the store by its alias. In both cases the attributes are read first, then StartSQL
// opens the query, FetchSQL moves along its rows and EndSQL closes it. The catalog tags open their
// queries through StartSQL as well, with another kind. A handler returns 0 on failure, and the
// error code stays in the store as i_error.
int Resolve(Block* store, const char* source, std::string* text) { return ResolveInto(store, source, text); }

// A template attribute: the page's own text resolves as page text; text the
// executor resolved already has its colon variables expanded alone.
int ResolveTemplate(Block* store, const char* source, bool pageText, std::string* text) {
    if (pageText) return Resolve(store, source, text);
    char* result = nullptr;
    int ok = ResolveColons(store, source, &result);
    // Success with a null result means empty text. On failure *text keeps what it held before.
    if (ok) *text = result ? result : "";
    MemFree(result);
    return ok;
}

// Appends to the rows' text, which doubles as it grows, as a page's output does.
int AppendRows(Block* store, char** rows, std::size_t* length, const char* text, std::size_t n) {
    // An empty piece leaves *rows untouched, even null, so a query whose rows are all empty may
    // end with no output block; VexilTag covers that at its end.
    if (n == 0) return 1;
    // Asks for one byte more than the text itself: with 10 bytes written and 5 to add, room for
    // 16.
    return EnsureRoom(store, rows, *length + n + 1) && AppendAt(store, rows, length, text, n);
}

// A row of the output template, whose plain tags were found once for all rows.
int ResolveRow(Block* store, const TemplatePlan& plan, char** rows, std::size_t* length) {
    char* result = nullptr;
    int ok = ResolvePlanned(store, plan, &result);
    // The row's length comes from strlen, so a null byte ends the row.
    if (ok && result) ok = AppendRows(store, rows, length, result, std::strlen(result));
    MemFree(result);
    return ok;
}

// The row path for a template that is not page text. It has no plan, so the source is resolved
// afresh for each row, with colon variables only.
int AppendColons(Block* store, const char* source, char** rows, std::size_t* length) {
    std::string row;
    if (!ResolveTemplate(store, source, false, &row)) return 0;
    return AppendRows(store, rows, length, row.data(), row.size());
}

// The first of two attributes that is not empty, the second one's default
// taking over (BREAKONFAILURE, then BREAK_ON_FAILURE).
int ReadEither(const DirectiveStarts& tag, Block* store, const char* first, const char* second,
               const char* secondDefault, bool* value) {
    Attr a, b;
    if (!a.Read(tag, store, first, "")) return 0;
    // The first attribute wins whenever it has text, even a false one: BREAKONFAILURE "false" with
    // BREAK_ON_FAILURE "true" gives false, and the second is not read at all.
    if (!a.empty()) {
        *value = IsTrue(a.c_str());
        return 1;
    }
    if (!b.Read(tag, store, second, secondDefault)) return 0;
    *value = IsTrue(b.c_str());
    return 1;
}

// Used when a failed statement does not stop the page, so that the failure still leaves a trace:
// the page path, a fixed line, then the statement and error text found in the store.
void LogVexilFailure(Block* store) {
    ErrorLogStamp();
    ErrorLogLine(block_find(store, "i_path"), true);
    ErrorLogLine("no break on failure in <vexil>", false);
    ErrorLogLine(block_find(store, "i_sqlerrorstmt"), true);
    ErrorLogLine(block_find(store, "i_sqlerrortext"), true);
}

// Ends the tag's query on a failing path, keeping the error that stopped it.
int EndAfterFailure(Block* store, const char* name) {
    // The code is copied out before EndSQL and put back after it, so nothing that closing the
    // query does to i_error can replace the first error. The result is 0 in each case, for callers
    // to return directly.
    std::string code = block_find(store, "i_error");
    EndSQL(store, name, 1);
    block_revise(store, "i_error", code.c_str());
    return 0;
}

// OUTPUT, NOOUTPUT and FAILURE are kept unresolved, and each has a flag that tells ResolveTemplate
// whether it is page text or text resolved earlier.
struct VexilAttrs {
    Attr esc, login, dbname, output, nooutput, first, max, columns, btwn, after, numbers, failure;
    bool outputPage = true, nooutputPage = true, failurePage = true;
    PageSql sql;
    bool breakNoOutput = false, breakFailure = false;
};

// The three templates are read raw because they must be resolved late: OUTPUT against the
// variables of each row, NOOUTPUT and FAILURE only when their case comes up. The other attributes
// get their final values here.
int ReadVexil(const char* text, Block* store, VexilAttrs* a) {
    // Without a MAX attribute, the engine's iteration setting bounds the rows.
    std::string maxDefault = std::to_string(SettingsNow()->maxIteration);
    const DirectiveStarts tag(text);
    if (!a->esc.Read(tag, store, "ESC", "true") || !a->login.Read(tag, store, "LOGIN", "") ||
        !a->dbname.Read(tag, store, "DBNAME", "") ||
        !ReadPageSql(text, store, "SQL", IsTrue(a->esc.c_str()), &a->sql) ||
        !a->output.ReadRaw(tag, store, "OUTPUT", "") || !a->nooutput.ReadRaw(tag, store, "NOOUTPUT", "") ||
        !a->first.Read(tag, store, "FIRST", "1") || !a->max.Read(tag, store, "MAX", maxDefault.c_str()) ||
        !a->columns.Read(tag, store, "COLUMNS", "1") || !a->btwn.Read(tag, store, "BTWN", "") ||
        !a->after.Read(tag, store, "AFTER", ""))
        return 0;
    if (!ReadEither(tag, store, "BREAKONNOOUTPUT", "BREAK_ON_NOOUTPUT", "false", &a->breakNoOutput) ||
        !a->numbers.Read(tag, store, "NUMBERS", ColNumbersDefault()) ||
        !a->failure.ReadRaw(tag, store, "FAILURE", "") ||
        !ReadEither(tag, store, "BREAKONFAILURE", "BREAK_ON_FAILURE", "false", &a->breakFailure))
        return 0;
    a->outputPage = DirectiveIsPageText(text, "OUTPUT");
    a->nooutputPage = DirectiveIsPageText(text, "NOOUTPUT");
    a->failurePage = DirectiveIsPageText(text, "FAILURE");
    return 1;
}

// Turns a failed write to the store into error 110.
int SetVariable(Block* store, const char* name, const char* value) {
    return block_revise(store, name, value) ? 1 : Fail(store, 110);
}

// Tags without ALIAS share the name i_sql, which VexilTag uses too. SqlMoreTag passes an empty
// default instead, so that a missing alias can be refused.
int Alias(const char* text, Block* store, Attr* alias, const char* defaultText = "i_sql") {
    return alias->Read(text, store, "ALIAS", defaultText);
}

}  // namespace

VEXIL_DATA_HANDLER(VexilTag) {
    ClearOutput(output);
    VexilAttrs a;
    if (!ReadVexil(text, store, &a)) return 0;
    const char* name = "i_sql";
    std::string out;
    // Without SQL text no query is opened: OUTPUT is resolved once, or NOOUTPUT when OUTPUT is
    // empty.
    if (a.sql.text.empty()) {
        if (!a.output.empty() ? !ResolveTemplate(store, a.output.c_str(), a.outputPage, &out)
                              : !ResolveTemplate(store, a.nooutput.c_str(), a.nooutputPage, &out))
            return 0;
        return SetOutput(store, output, out);
    }
    std::string dsn = a.dbname.str();
    if (!StartSQL(store, name, &dsn, a.login.str(), a.sql.text, nullptr, kSqlStatement, 1, 0, 0, 0,
                  &a.sql.params)) {
        // Out of the request's time is no failure of the statement a page handles.
        if (RequestTimeLeft().count() == 0) return 0;
        // Resolving FAILURE may run tags that change i_error, so the statement's own code is kept
        // and restored. If the resolving itself fails, its error stands.
        std::string code = block_find(store, "i_error");
        if (!ResolveTemplate(store, a.failure.c_str(), a.failurePage, &out)) return 0;
        block_revise(store, "i_error", code.c_str());
        if (!SetOutput(store, output, out)) return 0;
        // The FAILURE text is already in the output here. Breaking adds error 370; otherwise the
        // failure is logged and the tag succeeds, so the page goes on.
        if (a.breakFailure) return Fail(store, 370);
        LogVexilFailure(store);
        return 1;
    }
    int numbered = IsTrue(a.numbers.c_str()) ? 1 : 0;
    long first = Number(a.first.c_str());
    long max = Number(a.max.c_str());
    long columns = Number(a.columns.c_str());
    // Keeps the remainder by columns below from dividing by zero.
    if (columns <= 0) columns = 1;
    // i is the number of the next row, from 1; group counts the rows written and decides the
    // separators.
    long i = 1, group = 1;
    int end = 0;
    bool rows = false;
    // The query's entry, found again without a look-up on every row.
    HeldEntry record;
    // Fetches and drops the rows before FIRST: FIRST 3 passes over rows 1 and 2 and leaves i at 3.
    // Running out here sets end, and the output loop is skipped.
    for (; first > i; ++i) {
        if (!FetchSQL(store, name, &end, SQL_FETCH_NEXT, 0, numbered, &record))
            return EndAfterFailure(store, name);
        if (end) break;
    }
    // The rows are written straight into the output, an engine block that
    // counts against the request's memory as it grows; a failure leaves none.
    std::size_t length = 0;
    // Rows already written are cleared before the query is ended, so no partial output remains.
    auto fail = [&] {
        ClearOutput(output);
        return EndAfterFailure(store, name);
    };
    if (!end) {
        long start = i;
        // Held here: a query in the template may plan others meanwhile.
        // A visitor's template is no page text: it is never planned as one.
        const std::shared_ptr<const TemplatePlan> plan = a.outputPage ? KeptPlan(a.output.view()) : nullptr;
        // MAX is the number of the last row, not a count: FIRST 3 and MAX 5 write rows 3, 4 and 5.
        while (max >= i) {
            if (!FetchSQL(store, name, &end, SQL_FETCH_NEXT, 0, numbered, &record)) return fail();
            if (end) break;
            if (a.outputPage ? !ResolveRow(store, *plan, output, &length)
                             : !AppendColons(store, a.output.c_str(), output, &length))
                return fail();
            // With COLUMNS 3, BTWN follows rows 1 and 2 and AFTER follows row 3. With COLUMNS 1
            // the remainder is 0 for each row, so AFTER is used throughout. The separator is added
            // before the next fetch, so the last row gets one as well.
            const std::string_view between = (group % columns) ? a.btwn.view() : a.after.view();
            if (!AppendRows(store, output, &length, between.data(), between.size())) return fail();
            ++group;
            ++i;
        }
        rows = i != start;
    }
    // NOOUTPUT stands for a query that had no rows to give. A MAX below FIRST is an empty range
    // instead: with FIRST 5, MAX 3 and ten rows, end is still 0 and the output is simply empty.
    if (!rows && (end || max >= first)) {
        if (!ResolveTemplate(store, a.nooutput.c_str(), a.nooutputPage, &out)) return fail();
        if (!SetOutput(store, output, out)) return fail();
        if (a.breakNoOutput) {
            // The text stays: the error handler reads it.
            SetError(store, 360);
            // The error is set first, because EndAfterFailure carries over the code it finds in
            // i_error.
            return EndAfterFailure(store, name);
        }
        EndSQL(store, name, 1, &record);
        return 1;
    }
    EndSQL(store, name, 1, &record);
    // No block exists when nothing was appended, so an empty text is set in its place.
    return *output ? 1 : SetOutput(store, output, "");
}

namespace {

// iSQL and isqltrans: autocommit 1 for the first, 0 for the second.
int OpenQuery(const char* text, Block* store, bool transaction) {
    // Refused before any attribute is read while i_priv_sql is in the store.
    if (IsBlock(store, "i_priv_sql")) return Fail(store, 1700);
    Attr esc, dbname, indexed, login, alias;
    PageSql sql;
    if (!esc.Read(text, store, "ESC", "true") || !dbname.Read(text, store, "DBNAME", "") ||
        !ReadPageSql(text, store, "SQL", IsTrue(esc.c_str()), &sql))
        return 0;
    if (!transaction && !indexed.Read(text, store, "INDEXED", "false")) return 0;
    if (!login.Read(text, store, "LOGIN", "")) return 0;
    if (sql.text.empty()) return Fail(store, 710);
    if (!Alias(text, store, &alias)) return 0;
    if (!transaction && !CheckVarName(store, alias.c_str())) return 0;
    std::string dsn = dbname.str();
    // INDEXED is read only outside a transaction, and the test order keeps the unread attribute
    // from being used. It asks for a static query, as fetching by absolute row needs more than
    // ODBC's default forward-only cursor.
    int isStatic = !transaction && IsTrue(indexed.c_str());
    return StartSQL(store, alias.c_str(), &dsn, login.str(), sql.text, nullptr, kSqlStatement,
                    transaction ? SQL_AUTOCOMMIT_OFF : 1, 0, 0, isStatic, &sql.params);
}

}  // namespace

// The query stays open under its alias after this tag, for SqlFetchTag to read and SqlEndTag to
// close.
VEXIL_DATA_HANDLER(SqlTag) {
    ClearOutput(output);
    return OpenQuery(text, store, false);
}

// Autocommit is off for this query, so its changes wait for the commit or rollback in
// SqlTransEndTag.
VEXIL_DATA_HANDLER(SqlTransTag) {
    ClearOutput(output);
    return OpenQuery(text, store, true);
}

// Reaching the end of the rows is no failure: the tag succeeds and sets the variable named by
// EMPTY, or i_sqlempty, to "true". A page's loop has to test that variable.
VEXIL_DATA_HANDLER(SqlFetchTag) {
    ClearOutput(output);
    Attr alias, numbers, empty, index;
    if (!Alias(text, store, &alias) || !numbers.Read(text, store, "NUMBERS", ColNumbersDefault()) ||
        !empty.Read(text, store, "EMPTY", "") || !index.Read(text, store, "INDEX", ""))
        return 0;
    if (!CheckVarName(store, alias.c_str())) return 0;
    int end = 1;
    int numbered = IsTrue(numbers.c_str()) ? 1 : 0;
    // Without INDEX the next row is fetched; with it, the row of that number.
    int ok = index.empty()
                 ? FetchSQL(store, alias.c_str(), &end, SQL_FETCH_NEXT, 0, numbered)
                 : FetchSQL(store, alias.c_str(), &end, SQL_FETCH_ABSOLUTE, Number(index.c_str()), numbered);
    if (!ok) return 0;
    return SetVariable(store, empty.empty() ? "i_sqlempty" : empty.c_str(), end ? "true" : "false");
}

// Runs another statement on the connection of a query that is already open, under the same alias.
// The old statement and its remaining rows are given up.
VEXIL_DATA_HANDLER(SqlMoreTag) {
    ClearOutput(output);
    Attr esc, alias;
    PageSql sql;
    if (!esc.Read(text, store, "ESC", "true") || !Alias(text, store, &alias, "") ||
        !ReadPageSql(text, store, "SQL", IsTrue(esc.c_str()), &sql))
        return 0;
    if (alias.empty() || sql.text.empty()) return Fail(store, 710);
    if (!CheckVarName(store, alias.c_str())) return 0;
    SqlBlock* query = block_find_sql(store, alias.c_str());
    if (!query) return Fail(store, 380);
    SQLHSTMT stmt = query->stmt;
    // DropStatement works on a local copy of the handle, so the entry's own must be cleared too,
    // and its column details forgotten. Otherwise the entry would point at a dropped statement
    // while ExecSQL runs.
    DropStatement(&stmt);
    query->stmt = nullptr;
    ForgetResultColumns(query);
    int ok = ExecSQL(store, SQL_NULL_HENV, query->conn, &stmt, sql.text, 0, 0, 0, &sql.params);
    // Stored even when ExecSQL failed, so the entry holds whatever handle was left and EndSQL can
    // find it.
    query->stmt = stmt;
    return ok;
}

VEXIL_DATA_HANDLER(SqlNextSetTag) {
    ClearOutput(output);
    Attr alias, empty;
    if (!Alias(text, store, &alias) || !empty.Read(text, store, "EMPTY", "")) return 0;
    SqlBlock* query = block_find_sql(store, alias.c_str());
    if (!query) return Fail(store, 380);
    SQLRETURN rc = SQLMoreResults(query->stmt);
    // The next result set may have other columns, so those kept from the last one must not be used
    // again.
    ForgetResultColumns(query);
    // "true" means there is no further result set, as when the driver answers SQL_NO_DATA.
    const char* answer = "true";
    if (Succeeded(rc))
        answer = "false";
    else if (rc == SQL_STILL_EXECUTING)
        return Fail(store, 350);
    else if (rc == SQL_INVALID_HANDLE)
        return Fail(store, 380);
    if (!empty.empty()) return SetVariable(store, empty.c_str(), answer);
    return 1;
}

VEXIL_DATA_HANDLER(SqlEndTag) {
    ClearOutput(output);
    Attr alias, numbers;
    if (!Alias(text, store, &alias) || !numbers.Read(text, store, "NUMBERS", "true")) return 0;
    if (!EndSQL(store, alias.c_str(), IsTrue(numbers.c_str()) ? 1 : 0)) return Fail(store, 380);
    return 1;
}

VEXIL_DATA_HANDLER(SqlTransEndTag) {
    ClearOutput(output);
    Attr alias, rollback, numbers;
    if (!Alias(text, store, &alias) || !rollback.Read(text, store, "ROLLBACK", "false") ||
        !numbers.Read(text, store, "NUMBERS", "true"))
        return 0;
    SqlBlock* query = block_find_sql(store, alias.c_str());
    if (!query) return Fail(store, 380);
    // The transaction is ended before EndSQL, while the entry still gives its connection. ROLLBACK
    // defaults to false, so the plain tag commits.
    SQLEndTran(SQL_HANDLE_DBC, query->conn, IsTrue(rollback.c_str()) ? SQL_ROLLBACK : SQL_COMMIT);
    if (!EndSQL(store, alias.c_str(), IsTrue(numbers.c_str()) ? 1 : 0)) return Fail(store, 380);
    return 1;
}

namespace {

struct CatalogRead {
    const char* textAttr;  // the table, type or procedure attribute, or null
    const char* textDefault;
    bool qualifier;  // whether the tag has QUALIFIER
    int kind;
};

// The tag's own attribute travels in the argument that otherwise carries the SQL text, and
// QUALIFIER in the one after it, null when the tag has none. The kind tells StartSQL which catalog
// call is meant. The rows are then fetched and ended like those of any query.
int CatalogTag(const char* text, Block* store, char** output, const CatalogRead& how) {
    ClearOutput(output);
    if (IsBlock(store, "i_priv_sql")) return Fail(store, 1700);
    Attr dbname, first, login, alias, qualifier;
    if (!dbname.Read(text, store, "DBNAME", "")) return 0;
    if (how.textAttr && !first.Read(text, store, how.textAttr, how.textDefault)) return 0;
    if (!login.Read(text, store, "LOGIN", "") || !Alias(text, store, &alias)) return 0;
    if (how.qualifier && !qualifier.Read(text, store, "QUALIFIER", "%")) return 0;
    std::string dsn = dbname.str();
    std::string second = qualifier.str();
    return StartSQL(store, alias.c_str(), &dsn, login.str(), first.str(), how.qualifier ? &second : nullptr,
                    how.kind, 1, 0, 0, 0);
}

}  // namespace

// The default type list holds only 'TABLE', quoted as ODBC allows, so views appear only when TYPE
// names them.
VEXIL_DATA_HANDLER(SqlTablesTag) {
    return CatalogTag(text, store, output, {"TYPE", "'TABLE'", true, kSqlTables});
}
VEXIL_DATA_HANDLER(SqlColumnsTag) {
    return CatalogTag(text, store, output, {"TABLE", "", true, kSqlColumns});
}
VEXIL_DATA_HANDLER(SqlStatsTag) {
    return CatalogTag(text, store, output, {"TABLE", "", false, kSqlStatistics});
}
// There is no text attribute here, so the first argument stays empty and QUALIFIER alone narrows
// the list.
VEXIL_DATA_HANDLER(SqlProcsTag) {
    return CatalogTag(text, store, output, {nullptr, "", true, kSqlProcedures});
}
VEXIL_DATA_HANDLER(SqlProcColumnsTag) {
    return CatalogTag(text, store, output, {"PROC", "", true, kSqlProcedureColumns});
}

// Gives one data source per call. ODBC keeps the place in the list with the environment, so
// repeated calls with the default LIST walk through it.
VEXIL_DATA_HANDLER(DsnTag) {
    ClearOutput(output);
    Attr list;
    if (!list.Read(text, store, "LIST", "next")) return 0;
    char first = ascii::lower(list.c_str()[0]);
    // Only the first letter counts: "next" or "N" goes on, another value starts again from the
    // first source.
    SQLUSMALLINT direction = first == 'n' ? SQL_FETCH_NEXT : SQL_FETCH_FIRST;
    // ODBC data source names have at most 32 characters, and one byte is for the null.
    SQLCHAR name[33] = {0};
    SQLCHAR description[256] = {0};
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    SQLRETURN rc = SQLDataSources(SqlEnvironment(), direction, name, sizeof name, &nameLength, description,
                                  sizeof description, &descriptionLength);
    // The end of the list and a driver error look alike to the page: empty output, empty i_DSD and
    // success. A loop can stop at the first empty name.
    if (!Succeeded(rc)) {
        block_revise(store, "i_DSD", "");
        return SetOutput(store, output, "");
    }
    block_revise(store, "i_DSD", reinterpret_cast<char*>(description));
    return SetOutput(store, output, reinterpret_cast<char*>(name));
}

}  // namespace vexil::data
