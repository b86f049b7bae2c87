// Rotating content kept in tables: weighted random rows, banners and their
// click log, time slots; random numbers; and the author-mode tags.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "engine/core/block.h"
#include "engine/core/execute.h"
#include "engine/core/memory.h"
#include "engine/core/query_text.h"
#include "engine/core/resolver.h"
#include "engine/core/srvvars.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/dates.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/odbc_core.h"
#include "engine/tags-data/page_sql.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// The previous draw, shared by every request; the generator is per thread.
std::atomic<std::uint32_t> g_previousDraw{0};
// The starting value has no effect on results, because both users of the generator call
// SeedFromTime before they draw.
thread_local std::uint32_t t_state = 1;

void Seed(std::uint32_t seed) { t_state = seed; }
// 15 bits, 0 to 32767.
int NextDraw() {
    // Unsigned arithmetic wraps modulo 2^32, and the result is taken from bits 16 to 30. From
    // state 1 the new state is 2745024, and shifted right by 16 that gives a draw of 41.
    t_state = t_state * 214013u + 2531011u;
    return static_cast<int>((t_state >> 16) & 0x7fff);
}

long long SystemSeconds() { return static_cast<long long>(std::time(nullptr)); }
// Atomic because SetDrawClock may swap the clock while requests on other threads are drawing.
std::atomic<DrawClock> g_drawClock{SystemSeconds};

// Mixes two clock readings with the previous draw, in wrapping unsigned arithmetic. If both
// readings are 100 and the previous draw is 5, the seed is (100 xor 5) + ~100 = 97 - 101, that is
// 0xFFFFFFFC.
void SeedFromTime() {
    auto t1 = static_cast<std::uint32_t>(g_drawClock.load()());
    std::uint32_t p = g_previousDraw.load();
    auto t2 = static_cast<std::uint32_t>(g_drawClock.load()());
    Seed((t1 ^ p) + ~t2);
}

// The draw of the table tags: one discarded, one kept as the previous draw,
// the third used.
int TableDraw() {
    SeedFromTime();
    NextDraw();
    // This value feeds the next SeedFromTime on whatever thread it runs, so two requests within
    // the same second can still get different seeds.
    g_previousDraw.store(static_cast<std::uint32_t>(NextDraw()));
    return NextDraw();
}

// A statement on the session's connection; 320 when it does not run.
int Run(Block* store, SqlSession* s, const std::string& text, const SqlParams& params) {
    // The session holds one statement at a time. A new run discards the rows of the last one, so
    // callers must copy what they need from them first.
    DropStatement(&s->stmt);
    if (!ExecSQL(store, SQL_NULL_HENV, s->conn, &s->stmt, text, 0, 0, 0, &params)) return Fail(store, 320);
    return 1;
}

// The weighted choice: the sum, then a walk of the rows to the drawn one. 1
// with *chosen false when the weights sum to 0; 0 when the walk fails.
int Choose(Block* store, SqlSession* s, const std::string& sum, const std::string& rows,
           const SqlParams& params, bool* chosen) {
    *chosen = false;
    // The sum and the rows are selected under the same condition, with the same parameters bound
    // to both, so the drawn target fits the rows walked later.
    if (!Run(store, s, sum, params)) return 0;
    std::int32_t total = 0;
    // The sum is read before the second Run drops this statement. When no row is fetched, total
    // keeps its 0 and the caller is told that nothing was chosen.
    if (Succeeded(SQLFetch(s->stmt))) ReadInt32(s->stmt, 1, &total);
    if (total <= 0) return 1;
    // Below the sum for every draw, 32767 included.
    std::int64_t target = static_cast<std::int64_t>(TableDraw()) * total / 32768;
    if (!Run(store, s, rows, params)) return 0;
    while (Succeeded(SQLFetch(s->stmt))) {
        std::int32_t weight = 0;
        if (!ReadInt32(s->stmt, 1, &weight)) return 0;
        // Each weight takes its share off the target, and the row that pushes it below zero is the
        // chosen one. Weights 3, 5 and 2 with target 5 leave 2, then -3, so the second row wins. A
        // weight of 0 changes nothing and is never chosen.
        target -= weight;
        if (target < 0) {
            *chosen = true;
            // The statement stays open on the chosen row, because the caller reads the remaining
            // columns from there.
            return 1;
        }
    }
    // The rows ran out before the target was used up, for instance because the table changed
    // between the two statements.
    return 0;
}

int ResolveText(Block* store, const std::string& source, std::string* text) {
    return ResolveInto(store, source, text);
}

// A table name cannot be a bound parameter and goes into the statement as text, so it must be a
// plain name. An empty one gives 710, any other name that is not plain gives 740.
int Required(Block* store, const Attr& table) {
    if (table.empty()) return Fail(store, 710);
    if (!IsPlainName(table.view())) return Fail(store, 740);
    return 1;
}

std::string ClientAddress(Block* store) { return ServerFactText(store, "i_ip"); }

// A banner id as it goes into a statement: a checked number.
bool IsDecimal(const std::string& id) {
    // Skips one optional sign. Reaching the end right away means an empty text or a lone sign,
    // neither of which is a number: -12 passes, while + and 1,2 do not.
    std::size_t i = id.size() && (id[0] == '+' || id[0] == '-') ? 1 : 0;
    if (i == id.size()) return false;
    for (; i < id.size(); ++i)
        if (id[i] < '0' || id[i] > '9') return false;
    return true;
}

// Writes one log row, with click 0 for a banner shown and 1 for a banner clicked. Id 7 on a click
// gives VALUES (7, 1, ?), with only the address bound.
int LogBanner(Block* store, SqlSession* s, const std::string& table, const std::string& id, int click) {
    SqlParams params{ClientAddress(store)};
    std::string text = "INSERT INTO " + table + " (banner_id, click, ip) VALUES (";
    if (IsDecimal(id)) {
        text += id;
    } else {
        text += "?";
        // The id's marker comes first in the statement, so its value must go in front of the
        // address already in the list.
        params.insert(params.begin(), id);
    }
    text += ", " + std::to_string(click) + ", ?)";
    return Run(store, s, text, params);
}

// The banner id iBanner wrote into the click's link, read from the request's
// query itself: a cookie, a form field or a global of that name is no click.
// Two such fields join as the query's neighbours do, and so are no id.
bool ClickedBanner(Block* store, std::string* id) {
    bool found = false;
    for (std::string_view field : QueryFields(block_find(store, "i_query_string"))) {
        // SplitQueryField works on a writable buffer, so every field is copied first. The returned
        // value points into that copy and must be used before the copy goes away at the end of the
        // turn.
        std::string piece(field);
        const char* value = SplitQueryField(piece.data());
        if (!ascii::equalsNoCase(piece.c_str(), "i_banner_id")) continue;
        *id += found ? "," : "";
        *id += value;
        found = true;
    }
    // Tells whether the field was present, not whether it is usable: an empty value still counts
    // as found, and the number check in BannerLogTag turns it down.
    return found;
}

}  // namespace

// A null clock brings back the system clock, so g_drawClock always holds a function that can be
// called.
void SetDrawClock(DrawClock clock) { g_drawClock.store(clock ? clock : SystemSeconds); }

VEXIL_DATA_HANDLER(RandomTag) {
    ClearOutput(output);
    Attr dbname, table, login, whereRaw;
    unsigned full = 0;
    if (!dbname.Read(text, store, "DBNAME", "") || !table.Read(text, store, "TABLE", "") ||
        !login.Read(text, store, "LOGIN", "") || !whereRaw.ReadRaw(text, store, "WHERE", "", &full))
        return 0;
    if (!Required(store, table)) return 0;
    PageSql where;
    // The WHERE text was read raw, and its expansion yields statement text and parameters
    // separately. Both go to Choose, which uses them for the sum and for the rows.
    if (!ExpandPageSql(store, whereRaw.str(), true, full != 0, &where)) return 0;
    std::string condition = where.text.empty() ? "" : " WHERE " + where.text;
    SqlSession s;
    std::string dsn = dbname.str();
    if (!OpenDataSource(store, &dsn, login.str(), 1, &s.conn)) return 0;
    bool chosen = false;
    if (!Choose(store, &s, "SELECT SUM(weight) FROM " + table.str() + condition,
                "SELECT weight, output FROM " + table.str() + condition, where.params, &chosen))
        return 0;
    // No matching row, or weights that sum to 0, is a success with empty output and not an error.
    if (!chosen) return SetOutput(store, output, "");
    std::string value;
    if (!ReadColumnText(s.stmt, 2, &value)) return Fail(store, 350);
    return SetOutput(store, output, value);
}

VEXIL_DATA_HANDLER(BannerTag) {
    ClearOutput(output);
    Attr dbname, adtable, logtable, logpage, login, width, height, extra, date, time, pageTest;
    if (!dbname.Read(text, store, "DBNAME", "") || !adtable.Read(text, store, "ADTABLE", "") ||
        !logtable.Read(text, store, "LOGTABLE", "") || !logpage.Read(text, store, "LOGPAGE", "") ||
        !login.Read(text, store, "LOGIN", "") || !width.Read(text, store, "WIDTH", "") ||
        !height.Read(text, store, "HEIGHT", "") || !extra.Read(text, store, "IMGEXTRA", "") ||
        !date.Read(text, store, "DATE", "false") || !time.Read(text, store, "TIME", "false") ||
        !pageTest.Read(text, store, "PAGE", "false"))
        return 0;
    if (!Required(store, adtable)) return 0;
    // LOGTABLE is optional, but when given it is spliced into the INSERT of LogBanner and must
    // pass the same name check.
    if (!logtable.empty() && !IsPlainName(logtable.view())) return Fail(store, 740);
    std::string condition;
    SqlParams params;
    // Appends a test and its value together, which keeps markers and parameters in the same order.
    // With DATE and PAGE on, the condition reads WHERE ? BETWEEN startdate AND enddate AND page =
    // ?. The value is copied, so the shared buffer may be reused by the next call.
    auto add = [&](const char* test, const std::string& value) {
        condition += condition.empty() ? " WHERE " : " AND ";
        condition += test;
        params.push_back(value);
    };
    char buffer[64];
    if (IsTrue(date.c_str())) add("? BETWEEN startdate AND enddate", CurrentDateText(buffer, sizeof buffer));
    // Both statements compare the same form of the time of day.
    if (IsTrue(time.c_str())) add("? BETWEEN starttime AND endtime", CurrentTimeText(buffer, sizeof buffer));
    if (IsTrue(pageTest.c_str())) add("page = ?", block_find(store, "i_path"));
    SqlSession s;
    std::string dsn = dbname.str();
    if (!OpenDataSource(store, &dsn, login.str(), 1, &s.conn)) return 0;
    bool chosen = false;
    if (!Choose(store, &s, "SELECT SUM(weight) FROM " + adtable.str() + condition,
                "SELECT weight, banner_id, link, image FROM " + adtable.str() + condition, params, &chosen))
        return 0;
    if (!chosen) {
        // The banner id is the engine's: none chosen leaves none a visitor sent.
        block_delete(store, "i_banner_id");
        return SetOutput(store, output, "");
    }
    std::string id, link, image;
    if (!ReadColumnText(s.stmt, 2, &id)) return Fail(store, 350);
    // The cut comes before the id is stored, linked or logged, so all three uses see the same
    // text.
    if (id.size() > 126) id.resize(126);
    // Set before the link and image texts are resolved, so that they can refer to the banner just
    // chosen.
    block_revise(store, "i_banner_id", id.c_str());
    std::string target;
    if (!logpage.empty()) {
        // With a log page the visitor is sent there first. BannerLogTag reads this very field,
        // logs the click and looks up the real link, which is why the link column is not read
        // here.
        target = logpage.str() + "?i_banner_id=" + id;
    } else {
        if (!ReadColumnText(s.stmt, 3, &link, nullptr, 255)) return Fail(store, 350);
        if (!ResolveText(store, link, &target)) return 0;
    }
    std::string imageText;
    // The columns are read in rising order, 2, 3, 4; an ODBC driver need not support SQLGetData
    // going backwards.
    if (!ReadColumnText(s.stmt, 4, &image, nullptr, 255)) return Fail(store, 350);
    if (!ResolveText(store, image, &imageText)) return 0;
    std::string out = "<a href=" + target + "><img src=" + imageText;
    if (!width.empty()) out += " width=" + width.str();
    if (!height.empty()) out += " height=" + height.str();
    out += " " + extra.str() + " " + "></a>";
    // The id and the texts are already copied out of the row, so the cursor can be closed before
    // LogBanner uses the same connection.
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    if (!logtable.empty() && !LogBanner(store, &s, logtable.str(), id, 0)) return 0;
    return SetOutput(store, output, out);
}

VEXIL_DATA_HANDLER(BannerLogTag) {
    ClearOutput(output);
    Attr dbname, logtable, adtable, login;
    if (!dbname.Read(text, store, "DBNAME", "") || !logtable.Read(text, store, "LOGTABLE", "") ||
        !adtable.Read(text, store, "ADTABLE", "") || !login.Read(text, store, "LOGIN", ""))
        return 0;
    if (!Required(store, logtable) || !Required(store, adtable)) return 0;
    std::string id;
    if (!ClickedBanner(store, &id)) return Fail(store, 150);
    // The id is appended to the SELECT below as bare text, so only a number may pass. A missing
    // field fails earlier with 150, a malformed id here with 320.
    if (!IsDecimal(id)) return Fail(store, 320);
    // The target's :i_banner_id is the clicked one too.
    if (!block_revise(store, "i_banner_id", id.c_str())) return Fail(store, 110);
    SqlSession s;
    std::string dsn = dbname.str();
    if (!OpenDataSource(store, &dsn, login.str(), 1, &s.conn)) return 0;
    // The click is logged before the link is looked up, and the id takes LogBanner's literal
    // branch because it has passed the number check.
    if (!LogBanner(store, &s, logtable.str(), id, 1)) return 0;
    if (!Run(store, &s, "SELECT link FROM " + adtable.str() + " WHERE banner_id = " + id, {})) return 0;
    std::string link, target;
    if (Succeeded(SQLFetch(s.stmt)) && !ReadColumnText(s.stmt, 1, &link, nullptr, 255))
        return Fail(store, 350);
    if (!ResolveText(store, link, &target)) return 0;
    block_revise(store, "i_priv_protocol_status", "302");
    block_revise(store, "i_priv_redir", target.c_str());
    return 1;
}

VEXIL_DATA_HANDLER(TimeSlotTag) {
    ClearOutput(output);
    Attr dbname, table, login;
    if (!dbname.Read(text, store, "DBNAME", "") || !table.Read(text, store, "TABLE", "") ||
        !login.Read(text, store, "LOGIN", ""))
        return 0;
    if (!Required(store, table)) return 0;
    SqlSession s;
    std::string dsn = dbname.str();
    if (!OpenDataSource(store, &dsn, login.str(), 1, &s.conn)) return 0;
    std::time_t clock = std::time(nullptr);
    std::tm local{};
    localtime_r(&clock, &local);
    // Minutes since local midnight, 0 to 1439; 14:30 is 870. The from_time and to_time columns
    // must use the same unit.
    std::int32_t now = local.tm_hour * 60 + local.tm_min;
    if (!Run(store, &s, "SELECT from_time, to_time, output FROM " + table.str(), {})) return 0;
    while (Succeeded(SQLFetch(s.stmt))) {
        std::int32_t from = 0, to = 0;
        if (!ReadInt32(s.stmt, 1, &from) || !ReadInt32(s.stmt, 2, &to)) return 0;
        // Both ends are inclusive, and the first row that fits wins in whatever order the database
        // returns them. A row whose from_time exceeds its to_time never fits, so a slot across
        // midnight takes two rows.
        if (from <= now && now <= to) {
            std::string value;
            if (!ReadColumnText(s.stmt, 3, &value)) return Fail(store, 350);
            return SetOutput(store, output, value);
        }
    }
    return SetOutput(store, output, "");
}

VEXIL_DATA_HANDLER(RndNumTag) {
    ClearOutput(output);
    Attr low, high;
    if (!low.Read(text, store, "LOW", "0") || !high.Read(text, store, "HIGH", "0")) return 0;
    double lo = ascii::leadingDecimal(low.c_str()), hi = ascii::leadingDecimal(high.c_str());
    SeedFromTime();
    // Unlike TableDraw, the first draw is not discarded but kept as the previous draw, and the
    // second one is used.
    g_previousDraw.store(static_cast<std::uint32_t>(NextDraw()));
    // With LOW 1 and HIGH 6, draw 0 gives 1 + 0 = 1 and draw 32767 gives 1 + floor(5.9998) = 6.
    // With both attributes left out the result is 0.
    int r = NextDraw();
    // LOW to HIGH, every whole value equally likely.
    double value = lo + std::floor((hi - lo + 1) * r / 32768.0);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return SetOutput(store, output, buffer);
}

// Works in two ways. With RESOLVE true it raises a flag that AuthorEndTag takes down again;
// otherwise it copies the enclosed page text to the output unprocessed and moves the page position
// past the closing tag.
VEXIL_DATA_HANDLER(AuthorTag) {
    ClearOutput(output);
    Attr resolve;
    if (!resolve.Read(text, store, "RESOLVE", "true")) return 0;
    if (IsTrue(resolve.c_str())) return block_revise(store, "i_priv_author", "true") ? 1 : Fail(store, 110);
    if (!page || !pagePos) return 0;
    std::size_t at = *pagePos, end = 0;
    if (!FindTagInPage(store, page, "/iAuthor", &at, &end)) return 0;
    // The search position lies one past the opening bracket of the closing tag, and the 1 taken
    // off keeps that bracket out of the copied text.
    std::string raw(page + *pagePos, at - 1 - *pagePos);
    *pagePos = end + 1;
    return SetOutput(store, output, raw);
}

VEXIL_DATA_HANDLER(AuthorEndTag) {
    ClearOutput(output);
    block_delete(store, "i_priv_author");
    return 1;
}

}  // namespace vexil::data
