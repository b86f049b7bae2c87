// The block query tag idbquery and the display tags that turn its rows into
// page text: loops, row windows and tables.
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/budget.h"
#include "engine/core/execute.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/settings.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/odbc_core.h"
#include "engine/tags-data/page_sql.h"

namespace vexil::data {
namespace {

int Resolve(Block* store, const std::string& source, std::string* text) {
    return ResolveInto(store, source, text);
}

// Resolves the block once per row from the current one, at most `limit`
// rows, then clears the column variables. 0 after a failing step.
int WriteRows(Block* store, const char* alias, const std::string& block, long limit, int numbered, int end,
              std::string* out) {
    // Expects the first row to be fetched already and end to say whether there was one. Each pass
    // writes the current row before fetching the next, so with a limit of 2 over five rows, rows 1
    // and 2 are written and the third is fetched but not used.
    for (long written = 0; !end && written < limit; ++written) {
        std::string pass;
        if (!Resolve(store, block, &pass) || !TextMayGrow(store, out->size() + pass.size())) return 0;
        *out += pass;
        if (!FetchSQL(store, alias, &end, SQL_FETCH_NEXT, 0, numbered)) return 0;
    }
    return ClearSQLColumns(store, alias);
}

// The page text from the position up to and including the closer's ">",
// and the page position moved past it; false when there is no closer.
bool TakeBlock(Block* store, const char* page, std::size_t* pagePos, const char* closer, const char* alias,
               std::string* block, bool anyAlias = false) {
    std::size_t at = *pagePos, end = 0;
    if (!FindAliasedTag(store, page, closer, alias, &at, &end)) {
        if (!anyAlias) return false;
        // The first search takes the position by pointer and may have moved it, so the second
        // search for a closer of any alias starts again from the page position.
        at = *pagePos;
        if (!FindTagInPage(store, page, closer, &at, &end)) return false;
    }
    // The end is the index of the ">", hence the + 1: from position 10 with the ">" at 30, 21
    // characters are copied and the page goes on at 31.
    block->assign(page + *pagePos, end + 1 - *pagePos);
    *pagePos = end + 1;
    return true;
}

}  // namespace

// Starts a statement whose rows the display tags below fetch by alias. The SQL comes from the SQL
// attribute or, when that is empty, from the page text up to the closer. The tag is refused with
// 1700 while the block i_priv_sql exists.
VEXIL_DATA_HANDLER(DbQueryTag) {
    ClearOutput(output);
    if (IsBlock(store, "i_priv_sql")) return Fail(store, 1700);
    Attr esc, dbname, alias, named, sqlRaw, maxrows, timeout, login;
    unsigned full = 0;
    if (!esc.Read(text, store, "ESC", "true") || !dbname.Read(text, store, "DBNAME", "") ||
        !alias.Read(text, store, "ALIAS", ""))
        return 0;
    // NAME is read only when ALIAS is empty, and it serves only to match the closer; the statement
    // itself runs under ALIAS or the default i_sql.
    if (alias.empty() && !named.Read(text, store, "NAME", "")) return 0;
    std::string closerAlias = !alias.empty() ? alias.str() : named.str();
    if (closerAlias.empty()) return Fail(store, 710);
    // SQL is read raw because ExpandPageSql does the expansion later, with the ESC choice and the
    // parameters in view.
    if (!sqlRaw.ReadRaw(text, store, "SQL", "", &full) || !maxrows.Read(text, store, "MAXROWS", "0") ||
        !timeout.Read(text, store, "TIMEOUT", "0") || !login.Read(text, store, "LOGIN", ""))
        return 0;
    std::string statement = sqlRaw.str();
    if (statement.empty()) {
        std::size_t at = page && pagePos ? *pagePos : 0, end = 0;
        if (!page || !FindAliasedTag(store, page, "/iDBQuery", closerAlias.c_str(), &at, &end))
            return Fail(store, 730);
        // The position found lies one past the opening character of the closer, so - 1 ends the
        // body just before it. With the page position at 100 and a result of 151, 50 characters
        // are taken. Unlike TakeBlock, this does not move the page position.
        statement.assign(page + *pagePos, at - 1 - *pagePos);
        // The value was filled in while reading the attribute, so it must not be applied to the
        // body that takes its place.
        full = 0;
    }
    Attr name;
    if (!name.Read(text, store, "ALIAS", "i_sql")) return 0;
    // The body is page-written SQL too: the same rule as the attribute.
    PageSql sql;
    if (!ExpandPageSql(store, statement, IsTrue(esc.c_str()), full != 0, &sql)) return 0;
    std::string dsn = dbname.str();
    // The expanded text and its parameters belong together, so both are passed from the same
    // PageSql, which lives until this call returns.
    return StartSQL(store, name.c_str(), &dsn, login.str(), sql.text, nullptr, kSqlStatement,
                    SQL_AUTOCOMMIT_OFF, Number(maxrows.c_str()), Number(timeout.c_str()), 1, &sql.params);
}

// Writes the block for every row from the first to the last. The text is gathered in a local
// string and handed over at the end, so a failing row leaves no partial output.
VEXIL_DATA_HANDLER(DbLoopTag) {
    ClearOutput(output);
    Attr alias, numbers;
    if (!alias.Read(text, store, "ALIAS", "") || !numbers.Read(text, store, "NUMBERS", ColNumbersDefault()))
        return 0;
    if (alias.empty()) return Fail(store, 710);
    std::string block;
    // Taken before any fetch, so the page position is already past the closer when there are no
    // rows or a fetch fails.
    if (!TakeBlock(store, page, pagePos, "/IDBLOOP", alias.c_str(), &block)) return 0;
    int numbered = IsTrue(numbers.c_str()) ? 1 : 0;
    // Starts as "no more rows", so nothing is written unless the fetch reports a row.
    int end = 1;
    if (!FetchSQL(store, alias.c_str(), &end, SQL_FETCH_FIRST, 0, numbered)) return 0;
    std::string out;
    if (!WriteRows(store, alias.c_str(), block, LONG_MAX, numbered, end, &out)) return 0;
    return SetOutput(store, output, out);
}

// Works like DbLoopTag, but over a window of rows: STARTROW 11 with MAXROWS 10 writes rows 11 to
// 20 where they exist.
VEXIL_DATA_HANDLER(DbResultsTag) {
    ClearOutput(output);
    Attr alias, numbers, maxrows, startrow, group;
    if (!alias.Read(text, store, "ALIAS", "") || !numbers.Read(text, store, "NUMBERS", ColNumbersDefault()) ||
        !maxrows.Read(text, store, "MAXROWS", "") || !startrow.Read(text, store, "STARTROW", "") ||
        !group.Read(text, store, "GROUP", ""))
        return 0;
    if (alias.empty()) return Fail(store, 710);
    std::string block;
    if (!TakeBlock(store, page, pagePos, "/IDBRESULTS", alias.c_str(), &block)) return 0;
    // Grouping is not supported: any GROUP value ends the tag with 170, after the block has been
    // taken from the page.
    if (!group.empty()) return Fail(store, 170);
    int numbered = IsTrue(numbers.c_str()) ? 1 : 0;
    int end = 1;
    if (!FetchSQL(store, alias.c_str(), &end, SQL_FETCH_FIRST, 0, numbered)) return 0;
    // The jump to STARTROW follows the fetch of the first row and sets end anew, so a start past
    // the last row writes nothing.
    if (!startrow.empty() &&
        !FetchSQL(store, alias.c_str(), &end, SQL_FETCH_ABSOLUTE, Number(startrow.c_str()), numbered))
        return 0;
    long limit = Number(maxrows.c_str());
    // A limit of 0 means the engine's iteration limit here, not an endless run as in DbLoopTag.
    if (limit == 0) limit = CurrentSettings()->maxIteration;
    std::string out;
    if (!WriteRows(store, alias.c_str(), block, limit, numbered, end, &out)) return 0;
    return SetOutput(store, output, out);
}

// Builds two texts side by side from the iDBColumn tags in the block: head, resolved once, and
// row, a template resolved again for each fetched row. Each column adds one TH and one TD, which
// keeps the header and the cells aligned. A closer without the alias is accepted too.
VEXIL_DATA_HANDLER(DbTableTag) {
    ClearOutput(output);
    Attr alias, first, max, spacing, border, numbers;
    if (!alias.Read(text, store, "ALIAS", "") || !first.Read(text, store, "FIRST", "1") ||
        !max.Read(text, store, "MAX", "99999999999") || !spacing.Read(text, store, "HEADERSPACING", "2") ||
        !border.Read(text, store, "BORDER", "True") ||
        !numbers.Read(text, store, "NUMBERS", ColNumbersDefault()))
        return 0;
    if (alias.empty()) return Fail(store, 710);
    std::string block;
    if (!TakeBlock(store, page, pagePos, "/IDBTABLE", alias.c_str(), &block, true)) return 0;
    std::string head = "<TABLE ";
    if (!IsTrue(border.c_str())) head += "border=0";
    head += "><TR>";
    std::string row = "<TR>";
    // Kept as a string copy so that it can be compared after the loop. The loop ends in the same
    // way for "no more columns" and for a malformed tag, and only a changed i_error tells them
    // apart.
    std::string before = block_find(store, "i_error");
    for (std::size_t at = 0, end = 0; FindTagInPage(store, block.c_str(), "iDBColumn", &at, &end);
         at = end + 1) {
        // The position found lies just after the tag's opening character, and GetTagText is to
        // start at that character.
        std::size_t open = at - 1;
        char* column = nullptr;
        if (!GetTagText(store, block.c_str(), &column, &open, false)) {
            MemFree(column);
            // A column that cannot be resolved ends the whole tag; with the error log on, the
            // code, the page path and the text of this table tag are written first.
            if (CurrentSettings()->errorLog) {
                ErrorLogStamp();
                std::string line = std::string("Error Code : ") + block_find(store, "i_error");
                ErrorLogLine(line.c_str(), true);
                ErrorLogLine(block_find(store, "i_path"), true);
                ErrorLogLine(text, true);
                ErrorLogLine("", true);
            }
            return 0;
        }
        // The row template is resolved once a row: its cells are taken as
        // the page wrote them, so that a value is never resolved twice.
        Attr header, align, rowAlign, cell;
        // ALIGN is read twice on purpose: resolved for the header, which is final text, and raw
        // for the row template. The result is kept in a variable so that column is freed before a
        // failed read returns.
        int ok = header.Read(column, store, "HEADER", "") && align.Read(column, store, "ALIGN", "left") &&
                 rowAlign.ReadRaw(column, store, "ALIGN", "left") && cell.ReadRaw(column, store, "TEXT", "");
        MemFree(column);
        if (!ok) return 0;
        head += std::string("<TH align=") + align.c_str() + ">" + header.c_str() + "</TH>";
        row += std::string("<TD ALIGN=") + rowAlign.c_str() + ">" + cell.c_str() + "</TD>";
    }
    // FindTagInPage reports a column tag without its ">" as 720.
    if (block_find(store, "i_error") != before) return 0;
    row += "</TR>";
    head += "</TR>";
    long hs = Number(spacing.c_str());
    // HEADERSPACING counts from 1: the default 2 adds one empty row, and 1 or less adds none.
    if (hs > 1) {
        static constexpr std::string_view kEmptyRow = "<TR></TR>";
        // Checked before the count is used: a count past what the budget
        // could hold never builds a byte.
        const auto rows = static_cast<unsigned long>(hs - 1);
        const std::size_t left = RequestMemoryLeft();
        // The first test keeps the subtraction from wrapping below zero, and dividing avoids a
        // product that could overflow. With 1000 bytes left, a head of 100 and 9 bytes a row, at
        // most 900 / 9 = 100 rows pass.
        if (head.size() >= left || rows > (left - head.size()) / kEmptyRow.size()) return Fail(store, 110);
        head.reserve(head.size() + rows * kEmptyRow.size());
        for (unsigned long k = 0; k < rows; ++k) head += kEmptyRow;
    }
    int numbered = IsTrue(numbers.c_str()) ? 1 : 0;
    // Read into 32 bits, as the row numbers are.
    auto limit = static_cast<std::int32_t>(Number(max.c_str()));
    int end = 1;
    // Goes straight to row FIRST; if there is no such row, the result is a table with its header
    // alone.
    if (!FetchSQL(store, alias.c_str(), &end, SQL_FETCH_ABSOLUTE,
                  static_cast<std::int32_t>(Number(first.c_str())), numbered))
        return 0;
    std::string out = head;
    // The same order as in WriteRows, but the output already holds the head and the count includes
    // the limit: MAX 3 writes three rows, and 0 or less writes none.
    for (std::int32_t count = 1; !end && count <= limit; ++count) {
        std::string pass;
        if (!Resolve(store, row, &pass) || !TextMayGrow(store, out.size() + pass.size())) return 0;
        out += pass;
        if (!FetchSQL(store, alias.c_str(), &end, SQL_FETCH_NEXT, 0, numbered)) return 0;
    }
    out += "</TABLE>";
    if (!ClearSQLColumns(store, alias.c_str())) return 0;
    return SetOutput(store, output, out);
}

// iDBColumn and the display closers: read by their opener, nothing of their own.
VEXIL_DATA_HANDLER(DbNothingTag) {
    // Returns success with empty output, so these tags leave no text when a block that contains
    // them is resolved.
    ClearOutput(output);
    return 1;
}

}  // namespace vexil::data
