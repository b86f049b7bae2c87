// Form values never become statement text: a reference in the statement is
// sent as a bound parameter (inside a quoted literal it is spliced with its
// quotes doubled), and a value written into the page is HTML-escaped.
#include "engine/companion/legacy_db.h"

#include <sqlext.h>

#include <map>
#include <string>
#include <vector>

#include "engine/companion/datasource.h"
#include "engine/core/odbc_env.h"
#include "engine/core/settings.h"
#include "platform/text/ascii.h"
#include "platform/text/html.h"

namespace vexil::companion {
namespace {

bool NameChar(char c) { return ascii::isAlnum(c) || c == '_'; }

// "+" is a blank, "%" and two hex digits a byte, "%" before one of "%<>
// that character.
std::string UrlDecoded(const std::string& in) {
    // For example "a%3Cb+c" becomes "a<b c", and "%<" becomes "<". The two percent forms cannot
    // clash, since none of the four special characters is a hex digit. A percent sign that fits
    // neither form stays as written.
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 1 < in.size() &&
                   std::string("\"%<>").find(in[i + 1]) != std::string::npos) {
            out += in[++i];
        } else if (c == '%' && i + 2 < in.size() && ascii::hexValue(in[i + 1]) >= 0 &&
                   ascii::hexValue(in[i + 2]) >= 0) {
            out += static_cast<char>(ascii::hexValue(in[i + 1]) * 16 + ascii::hexValue(in[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string HtmlEscaped(const std::string& in) { return markup::escape(in); }

// Within an SQL literal a doubled apostrophe stands for one, so O'Brien is spliced in as O''Brien.
// The bytes 0x91 and 0x92 are doubled as well.
std::string QuotesDoubled(const std::string& in) {
    std::string out;
    for (char c : in) {
        out += c;
        if (c == '\'' || c == '\x91' || c == '\x92') out += c;
    }
    return out;
}

// True for "12" and "007", false for "", "0" and "1a". Such a reference names a result column, not
// a variable: ":3" is rewritten to "%3", the form RowText fills in.
bool NonzeroNumber(const std::string& name) {
    bool digits = !name.empty(), nonzero = false;
    for (char c : name) {
        digits &= c >= '0' && c <= '9';
        nonzero |= c >= '1' && c <= '9';
    }
    return digits && nonzero;
}

// A name given without a value, such as BREAK_ON_FAILURE, is in `present` only: has() is true and
// get() gives "". When a name is repeated, its last value wins.
struct Tag {
    std::map<std::string, std::string> values;  // upper-case names
    std::map<std::string, bool> present;
    bool has(const char* name) const { return present.count(name) != 0; }
    std::string get(const char* name) const {
        auto it = values.find(name);
        return it == values.end() ? "" : it->second;
    }
};

// LegacyRunTag rejects the tag when the malformed name that ReadAttributes reports is in this
// list.
const char* const kAttributes[] = {"DBNAME",
                                   "LOGIN",
                                   "REPARSE",
                                   "SQL",
                                   "OUTPUT",
                                   "NOOUTPUT",
                                   "FAILURE",
                                   "BREAK_ON_FAILURE",
                                   "BREAK_ON_NOOUTPUT",
                                   "FIRST",
                                   "MAX",
                                   "COLUMNS",
                                   "BTWN",
                                   "AFTER",
                                   "NULL_PARAM"};

// Reads NAME="value" pairs of the tag (a backslash takes the next character
// literally); the name of the first malformed known attribute in `bad`.
void ReadAttributes(const std::string& tag, Tag* out, std::string* bad) {
    // Reading starts at the first blank, which skips the tag's own name; a tag without a blank has
    // no attributes.
    std::size_t i = tag.find(' ');
    std::size_t end = tag.size() - (tag.size() && tag.back() == '>' ? 1 : 0);
    while (i != std::string::npos && i < end) {
        while (i < end && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n')) ++i;
        std::size_t start = i;
        while (i < end && tag[i] != '=' && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\r' &&
               tag[i] != '\n')
            ++i;
        std::string name = ascii::toUpper(tag.substr(start, i - start));
        // Empty at the end of the tag or at a stray "=". Stopping here also keeps the loop from
        // standing still on that "=".
        if (name.empty()) break;
        out->present[name] = true;
        if (i >= end || tag[i] != '=') continue;
        ++i;
        if (i >= end || tag[i] != '"') {
            // No opening quote follows the "=". The first malformed name is kept, and reading goes
            // on after the next blank.
            if (bad->empty()) *bad = name;
            while (i < end && tag[i] != ' ') ++i;
            continue;
        }
        std::string value;
        bool closed = false;
        for (++i; i < end; ++i) {
            // The backslash itself is dropped, so \" puts a quote into the value without closing
            // it. RowText gives backslashes a meaning of its own, so one meant for it must be
            // doubled in the tag: OUTPUT="\\%1" arrives there as \%1 and prints %1.
            if (tag[i] == '\\' && i + 1 < end) {
                value += tag[++i];
            } else if (tag[i] == '"') {
                closed = true;
                ++i;
                break;
            } else {
                value += tag[i];
            }
        }
        if (!closed && bad->empty()) *bad = name;
        out->values[name] = value;
    }
}

// A variable's page value; found false when the store lacks it.
std::string Lookup(Block* store, const std::string& name, bool* found) {
    *found = IsBlock(store, name.c_str()) != 0;
    // The value comes back decoded, so callers must escape or quote it after this call, not
    // before.
    return *found ? UrlDecoded(block_find(store, name.c_str())) : "";
}

// Replaces ":name" references of a text written into the page.
std::string PageText(Block* store, const std::string& in, const std::string& nullParam) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != ':' || i + 1 >= in.size() || !NameChar(in[i + 1])) {
            out += in[i];
            continue;
        }
        std::size_t j = i + 1;
        while (j < in.size() && NameChar(in[j])) ++j;
        std::string name = in.substr(i + 1, j - i - 1);
        bool found = false;
        if (NonzeroNumber(name))
            out += "%" + name;
        else {
            std::string value = Lookup(store, name, &found);
            out += HtmlEscaped(found ? value : nullParam);
        }
        // The loop's own increment then lands on the first character after the name.
        i = j - 1;
    }
    return out;
}

// The statement with its references as parameters.
std::string Statement(Block* store, const std::string& in, const std::string& nullParam,
                      std::vector<std::string>* params) {
    // Each question mark is written together with one push to params, and Run binds them by
    // position, so the two must stay in step. With z holding O'B, the text a = :x AND b = ':y' AND
    // c LIKE ':z%' becomes a = ? AND b = ? AND c LIKE 'O''B%', with x and y as the parameters.
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '\'') {
            // A literal that is exactly one reference becomes one parameter.
            if (!quoted && i + 1 < in.size() && in[i + 1] == ':') {
                std::size_t j = i + 2;
                while (j < in.size() && NameChar(in[j])) ++j;
                // The name must be non-empty and end right at the closing quote; ':z%' fails this
                // and is handled as a literal with a reference inside.
                if (j > i + 2 && j < in.size() && in[j] == '\'' &&
                    !NonzeroNumber(in.substr(i + 2, j - i - 2))) {
                    bool found = false;
                    std::string value = Lookup(store, in.substr(i + 2, j - i - 2), &found);
                    params->push_back(found ? value : nullParam);
                    out += '?';
                    // This skips the closing quote too, so `quoted` stays false.
                    i = j;
                    continue;
                }
            }
            quoted = !quoted;
            out += c;
            continue;
        }
        if (c != ':' || i + 1 >= in.size() || !NameChar(in[i + 1])) {
            out += c;
            continue;
        }
        std::size_t j = i + 1;
        while (j < in.size() && NameChar(in[j])) ++j;
        std::string name = in.substr(i + 1, j - i - 1);
        i = j - 1;
        if (NonzeroNumber(name)) {
            out += "%" + name;
            continue;
        }
        bool found = false;
        std::string value = Lookup(store, name, &found);
        // Without NULL_PARAM a variable that is not found is sent as an empty string, not as SQL
        // NULL.
        if (!found) value = nullParam;
        if (quoted) {
            out += QuotesDoubled(value);
        } else {
            params->push_back(value);
            out += '?';
        }
    }
    return out;
}

// Reads leading digits and ignores what follows: "12abc" gives 12, while "" and "-5" give 0. The
// bound on n is tested before each digit, so the result is at most 999999999 and fits a 32-bit
// long.
long Number(const std::string& s) {
    long n = 0;
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 100000000; ++i) n = n * 10 + (s[i] - '0');
    return n;
}

// Columns count from 1 and all the digits belong to the number, so %12 is column twelve. A number
// outside the row prints nothing: with the columns Ann and 7, "%1: %2%3" gives "Ann: 7". A
// backslash makes the next character literal.
std::string RowText(const std::string& format, const std::vector<std::string>& columns) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c == '\\' && i + 1 < format.size()) {
            out += format[++i];
        } else if (c == '%' && i + 1 < format.size() && format[i + 1] >= '0' && format[i + 1] <= '9') {
            std::size_t j = i + 1;
            long n = 0;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && n < 100000)
                n = n * 10 + (format[j++] - '0');
            if (n >= 1 && static_cast<std::size_t>(n) <= columns.size()) out += columns[n - 1];
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

// When there is no diagnostic record, native keeps its 0 and the result is "0".
std::string Native(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {}, message[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
    return std::to_string(native);
}

SQLCHAR* Sql(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

struct Outcome {
    int code = kLegacyOk;
    std::string text;
};

// Runs the statement on a connection and formats its rows.
Outcome Run(SQLHDBC dbc, const Tag& tag, const std::string& sql, std::vector<std::string>& params,
            const std::string& output) {
    Outcome o;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool failed = !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    // Sized in full before binding, because ODBC keeps the address of each length until the
    // statement runs; growing the vector in the loop could move them.
    std::vector<SQLLEN> lengths(params.size());
    for (std::size_t k = 0; !failed && k < params.size(); ++k) {
        lengths[k] = static_cast<SQLLEN>(params[k].size());
        // Adding 1 keeps the declared column size above zero for an empty value.
        failed = !SQL_SUCCEEDED(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT,
                                                 SQL_C_CHAR, SQL_VARCHAR, params[k].size() + 1, 0,
                                                 params[k].data(), lengths[k], &lengths[k]));
    }
    if (!failed) failed = !SQL_SUCCEEDED(SQLExecDirect(stmt, Sql(sql), SQL_NTS));
    if (failed) {
        o.text = tag.has("FAILURE") ? tag.get("FAILURE")
                                    : "<Vexil: SQL statement did not execute on server. SQL Error code: " +
                                          (stmt ? Native(SQL_HANDLE_STMT, stmt) : std::string("0")) + ">";
        o.code = tag.has("BREAK_ON_FAILURE") ? kLegacyFailedBreak : kLegacyFailed;
        // The diagnostics belong to the handle, so it is freed only after Native has read them.
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return o;
    }
    SQLSMALLINT count = 0;
    // A statement without a result set has no columns; the loop below ends with nothing shown and
    // the no-rows outcome applies.
    SQLNumResultCols(stmt, &count);
    // Rows count from 1. With FIRST="3" and MAX="2", rows 1 and 2 are skipped, 3 and 4 are shown,
    // and the fetch of row 5 ends the loop. A max of -1 means no limit, while MAX="0" shows
    // nothing.
    long first = tag.has("FIRST") ? Number(tag.get("FIRST")) : 1;
    long max = tag.has("MAX") ? Number(tag.get("MAX")) : -1;
    long perLine = 1, width = 0;
    // COLUMNS="3,20" puts three records on a line, each 20 characters wide; without the comma the
    // width stays 0 and the text keeps its own length.
    if (tag.has("COLUMNS")) {
        std::string columns = tag.get("COLUMNS");
        std::size_t comma = columns.find(',');
        perLine = Number(columns.substr(0, comma));
        if (comma != std::string::npos) width = Number(columns.substr(comma + 1));
        // perLine is a divisor below, so it must not be 0.
        if (perLine < 1) perLine = 1;
    }
    long row = 0, shown = 0;
    // Room for 32000 characters and the terminator; a longer value is cut there, as truncation
    // still counts as success.
    std::vector<char> cell(32001);
    for (;;) {
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            o.text += "\r\n<Vexil: Error retrieving data>\r\n";
            break;
        }
        if (++row < first) continue;
        if (max >= 0 && shown >= max) break;
        std::vector<std::string> columns;
        // A NULL or unreadable column is still added, as empty text, so that the %n numbers stay
        // aligned with the columns.
        for (SQLSMALLINT c = 1; c <= count; ++c) {
            SQLLEN got = 0;
            cell[0] = '\0';
            if (!SQL_SUCCEEDED(
                    SQLGetData(stmt, c, SQL_C_CHAR, cell.data(), static_cast<SQLLEN>(cell.size()), &got)) ||
                got == SQL_NULL_DATA)
                cell[0] = '\0';
            columns.emplace_back(cell.data());
        }
        std::string text = RowText(output, columns);
        // Both pads and cuts: at width 5, "abc" gains two blanks and "abcdefg" becomes "abcde".
        // Markup in the text counts towards the width.
        if (width > 0) text.resize(static_cast<std::size_t>(width), ' ');
        ++shown;
        // With three per line, records 1 and 2 are followed by BTWN and record 3 by AFTER. At the
        // default of one per line, each record gets AFTER and BTWN is not used.
        o.text += text + (shown % perLine == 0 ? tag.get("AFTER") : tag.get("BTWN"));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // This also replaces a fetch error message when no record came before it.
    if (shown == 0) {
        o.text = tag.get("NOOUTPUT");
        o.code = tag.has("BREAK_ON_NOOUTPUT") ? kLegacyNoRowsBreak : kLegacyNoRows;
    }
    return o;
}

}  // namespace

// Works in a fixed order: read the attributes, leave early on bad ones, expand the page texts,
// turn the SQL into a statement with parameters, run it, then process the result again if REPARSE
// asks for it. On the early exits `out` holds the message or text to show in place of the tag.
int LegacyRunTag(Block* store, const std::string& text, std::string* out) {
    Tag tag;
    std::string bad;
    ReadAttributes(text, &tag, &bad);
    std::string nullParam = tag.get("NULL_PARAM");
    // Tested before the attribute checks, so a tag containing this word anywhere, in any case,
    // gives the hidden field even if it is malformed.
    if (ascii::toUpper(text).find("__REFERER") != std::string::npos) {
        bool found = false;
        *out = "<INPUT TYPE=\"hidden\" NAME=\"__referer\" VALUE=\"" +
               HtmlEscaped(Lookup(store, "path", &found)) + "\">";
        return kLegacyOk;
    }
    for (const char* name : kAttributes)
        if (bad == name) {
            *out = std::string("<Vexil: Invalid ") + name + " parameter>";
            return kLegacyInvalidAttribute;
        }
    if (tag.has("NOOUTPUT") && !tag.has("OUTPUT")) {
        *out = "<Vexil: Must supply an OUTPUT parameter if NOOUTPUT is specified>";
        return kLegacyInvalidAttribute;
    }
    std::string output = PageText(store, tag.get("OUTPUT"), nullParam);
    // A tag with OUTPUT alone just inserts its expanded text and needs no database.
    if (!tag.has("SQL")) {
        *out = output;
        return kLegacyOk;
    }
    // Run uses these texts as they stand in the tag, so their references must be replaced before
    // it is called.
    for (const char* name : {"NOOUTPUT", "FAILURE", "BTWN", "AFTER"})
        if (tag.has(name)) tag.values[name] = PageText(store, tag.get(name), nullParam);
    std::vector<std::string> params;
    std::string sql = Statement(store, tag.get("SQL"), nullParam, &params);
    auto settings = CurrentSettings();
    std::string uid = settings->uid, pword = settings->pword;
    if (tag.has("LOGIN")) {
        std::string login = tag.get("LOGIN");
        std::size_t slash = login.find('/');
        if (slash == std::string::npos) {
            *out = "<Vexil: invalid LOGIN parameter. Format is uid/pword>";
            return kLegacyBadLogin;
        }
        // The split is at the first slash, so a password may contain slashes: web/a/b gives the
        // user web and the password a/b.
        uid = login.substr(0, slash);
        pword = login.substr(slash + 1);
    }
    Outcome o;
    // The shared connection serves only tags that name neither a database nor a login. Run works
    // under its lock, so other borrowers wait until the rows are formatted. A statement that fails
    // still counts as shared and is not tried again; only the lack of a connection leads to the
    // branch below.
    bool shared = !tag.has("DBNAME") && !tag.has("LOGIN") &&
                  WithDefaultConnection([&](SQLHDBC dbc) { o = Run(dbc, tag, sql, params, output); });
    if (!shared) {
        std::string dsn = tag.has("DBNAME") ? tag.get("DBNAME") : settings->dsn;
        SQLHDBC dbc = SQL_NULL_HDBC;
        SQLHENV env = OdbcEnvironment();
        bool allocated = env != SQL_NULL_HENV && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        if (!allocated ||
            !SQL_SUCCEEDED(SQLConnect(dbc, Sql(dsn), SQL_NTS, Sql(uid), SQL_NTS, Sql(pword), SQL_NTS))) {
            // Read before the handle is freed, since the error record goes with it.
            std::string native = allocated ? Native(SQL_HANDLE_DBC, dbc) : "0";
            bool named = tag.has("DBNAME") || tag.has("LOGIN");
            *out = named ? "<Vexil: Could not connect to database. SQL Error Message:\n" + native + ">"
                         : "<Vexil: Could not connect to database. Native error code: " + native + ">";
            if (allocated) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            return kLegacyNoConnection;
        }
        o = Run(dbc, tag, sql, params, output);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    // Reached after the shared connection's lock has been released, so tags within the result can
    // borrow that connection in turn. Failed and empty results are not processed again.
    if (o.code == kLegacyOk && ascii::toUpper(tag.get("REPARSE")) == "YES") {
        // A separate string is needed because LegacyProcessText clears its output before it reads
        // its input.
        std::string again;
        int code = LegacyProcessText(store, o.text, &again);
        o.text = again;
        // A break raised by an inner tag thus becomes this tag's code and stops the outer text as
        // well.
        o.code = code;
    }
    *out = o.text;
    return o.code;
}

int LegacyProcessText(Block* store, const std::string& text, std::string* out) {
    out->clear();
    // Used only to find tags in any letter case. Positions found in it index `text`, so both must
    // have the same length.
    std::string upper = ascii::toUpper(text);
    std::size_t at = 0;
    for (;;) {
        std::size_t start = upper.find("<VEXIL ", at);
        if (start == std::string::npos) break;
        *out += text.substr(at, start - at);
        // Seven is the length of "<VEXIL " with its blank.
        std::size_t i = start + 7;
        bool quoted = false;
        // Finds the ">" that ends the tag. One inside quotes does not count, so OUTPUT="<b>%1</b>"
        // stays whole, and backslashes are skipped the way ReadAttributes reads them.
        for (; i < text.size(); ++i) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '"') {
                quoted = !quoted;
            } else if (text[i] == '>' && !quoted) {
                break;
            }
        }
        // A backslash as the last character moves i one past the size, hence the test with >=.
        if (i >= text.size()) {
            at = start;  // an unended tag ends the work; it stays as written
            break;
        }
        std::string replacement;
        int code = LegacyRunTag(store, text.substr(start, i + 1 - start), &replacement);
        *out += replacement;
        // The tag's own text is kept but everything after it is dropped. Other error codes let the
        // rest of the page go on.
        if (code == kLegacyFailedBreak || code == kLegacyNoRowsBreak) return code;
        // Scanning resumes after the tag in the source text, so tags inside a replacement run only
        // through REPARSE.
        at = i + 1;
    }
    *out += text.substr(at);
    return kLegacyOk;
}

}  // namespace vexil::companion
