// Page SQL written every way a page can write it, with request values built
// to change the statement: each tag that takes SQL from a page, each quote
// of its attribute, each place a value stands in the statement.
#pragma once

#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/heads.h"
#include "engine/core/tests/page_support.h"

namespace vexil::data::test {

// The table the pages query: three rows, ids 1 to 3, each of weight 1 with
// the output "1".
inline const char* kInjectionSchema =
    "drop table if exists items; create table items(id integer primary key, name text, weight integer, "
    "output text);"
    "insert into items values (1, 'apple', 1, '1'), (2, 'banana', 1, '1'), (3, 'cherry', 1, '1');";

struct InjectionCase {
    std::string page;
    std::string value;     // of the request variable n
    std::string expected;  // the output, or "error NNN"
    std::string refusal;   // another outcome as safe, when not empty
};

// `dsn` with its LOGIN attribute when one is needed. A statement in single
// quotes cannot hold a quoted literal: only its unquoted place is written.
inline std::vector<InjectionCase> InjectionCases(const std::string& dsn) {
    struct Form {
        const char* page;  // @Q@ the quote, @W@ the condition, @D@ the datasource
        const char* none;  // the output when no row matches
    } const forms[] = {
        {"<vexil DBNAME=@D@ SQL=@Q@select count(*) as c from items where @W@@Q@@E@ OUTPUT=\":i_sql_c\">",
         "0"},
        {"<iSQL DBNAME=@D@ SQL=@Q@select count(*) as c from items where @W@@Q@@E@><iSQLFetch>:i_sql_c</iSQL>",
         "0"},
        {"<isqltrans DBNAME=@D@ SQL=@Q@select count(*) as c from items where @W@@Q@@E@><iSQLFetch>:i_sql_c"
         "</isqltrans>",
         "0"},
        {"<iSQL DBNAME=@D@ SQL=\"select 1 as c\"><isqlmore ALIAS=i_sql SQL=@Q@select count(*) as c from "
         "items "
         "where @W@@Q@@E@><iSQLFetch>:i_sql_c</iSQL>",
         "0"},
        {"<idbquery DBNAME=@D@ ALIAS=q SQL=@Q@select count(*) as c from items where @W@@Q@@E@><iDBLoop "
         "ALIAS=q>:q_c"
         "</iDBLoop ALIAS=q></idbquery ALIAS=q>",
         "0"},
        {"<iRandom DBNAME=@D@ TABLE=items WHERE=@Q@@W@@Q@@E@>", ""},
    };
    struct Place {
        const char* condition;
        const char* match;   // a value that finds the first row
        const char* quotes;  // the attribute quotes it can be written in
        std::vector<const char*> attacks;
        const char* refusal;          // how an attack ends: "" finds nothing; else also this error
        const char* prelude = "";     // what the page does with the value first
        const char* fullQuotes = "";  // the quotes of the "==" form, which runs the SQL's tags
    } const places[] = {
        {"name=':n'",
         "apple",
         "\"`",
         {"x' or '1'='1", "x' or 1=1 --", "x' union select 7 --", "x'; delete from items; --"},
         ""},
        {"name like ':n%'", "app", "\"`", {"x%' or '1'='1", "x' or 1=1 --", "%' or 'a'='a"}, ""},
        // A typed database may refuse a text compared with a number.
        {"id=:n",
         "1",
         "\"'`",
         {"1 or 1=1", "0 union select 7", "1; delete from items", "(1) or (1=1)", "'1' or '1'='1'", "id"},
         "error 350"},
        // "-0" after the minus would open a comment that drops the rest.
        {"id=2-:n and id*weight=1", "1", "\"'`", {"-0", "-0 or 1=1", "id", "-2 or id=id"}, "error 350"},
        // A quoted name holding a variable is one value, never a column.
        {"name=\":n\"", "apple", "'`", {"name", "id", "x\" or \"1\"=\"1"}, ""},
        {"name=`:n`", "apple", "\"'", {"name", "x` or 1=1 or `"}, ""},
        // A tag's output is SQL text: a variable inside it may be a plain number only.
        {"id=<iStrTrim SRC=:n>", "1", "'`", {"1 or 1=1", "-0", "id"}, "error 740", "", "\"'`"},
        // And so may the output itself, whatever way the value took to it:
        // a list, a file, a tag inside the tag, a cookie.
        {"id=<ilistget NAME=l>",
         "1",
         "'`",
         {"2 or id=1", "0 union select 7", "-0", "id"},
         "error 740",
         "<ilistcreate NAME=l><ilistinsert NAME=l ITEM=\":n\">",
         "\"'`"},
        {"id=<iFile NAME=n.txt OP=READ>",
         "1",
         "'`",
         {"2 or id=1", "id"},
         "error 740",
         "<iFile NAME=n.txt OP=DELETE EHANDLE=INLINE><iFile NAME=n.txt OP=WRITE DATA=\":n\">",
         "\"'`"},
        {"id=<iStrTrim SRC==\"<ilistget NAME=l>\">",
         "1",
         "'`",
         {"2 or id=1", "id"},
         "error 740",
         "<ilistcreate NAME=l><ilistinsert NAME=l ITEM=\":n\">",
         "'`"},
        {"name=':k'", "apple", "\"`", {"x' or '1'='1", "x'; delete from items; --"}, "", "", "\"`"},
        {"id=<ilistget NAME=l>",
         "1",
         "",
         {"2 or id=1", "id"},
         "error 740",
         "<ilistcreate NAME=l><ilistinsert NAME=l ITEM=\":k\">",
         "\"'`"},
    };
    auto fill = [](std::string text, const std::string& key, const std::string& with) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), with);
        return text;
    };
    // Escaping written as a value the visitor sets ("false", as the request
    // variable e and the cookie f, also through a list) must stay on.
    struct Escaping {
        const char* attribute;
        const char* prelude;
    } const escapings[] = {
        {"", ""},
        {" ESC=:e", ""},
        {" ESC=\":e\"", ""},
        {" ESC=:f", ""},
        {" ESC=<ilistget NAME=x>", "<ilistcreate NAME=x><ilistinsert NAME=x ITEM=\":e\">"},
        {" ESC==\"<ilistget NAME=x>\"", "<ilistcreate NAME=x><ilistinsert NAME=x ITEM=\":f\">"},
    };
    std::vector<InjectionCase> cases;
    for (const Form& form : forms)
        for (const Escaping& escaping : escapings)
            for (const Place& place : places)
                for (const std::string& op : {std::string("="), std::string("==")})
                    for (const char* q = op == "=" ? place.quotes : place.fullQuotes; *q; ++q) {
                        std::string page =
                            escaping.prelude + std::string(place.prelude) +
                            fill(fill(fill(fill(fill(fill(form.page, "=@Q@", "@OP@"), "@OP@", op + "@Q@"),
                                                "@W@", place.condition),
                                           "@Q@", std::string(1, *q)),
                                      "@D@", dsn),
                                 "@E@", escaping.attribute);
                        cases.push_back({page, place.match, "1", ""});
                        for (const char* attack : place.attacks)
                            cases.push_back({page, attack, form.none, place.refusal});
                    }
    return cases;
}

// Whether an outcome is the case's: its output, or its refusal. A statement
// the database refuses shows in `vexil` as its empty FAILURE text and in
// `iRandom` as 320.
inline bool InjectionHeld(const InjectionCase& c, const std::string& outcome) {
    if (outcome == c.expected) return true;
    if (c.refusal.empty()) return false;
    if (c.refusal == "error 350" &&
        (outcome == "error 320" || (outcome.empty() && c.page.find("<vexil ") != std::string::npos)))
        return true;
    return outcome == c.refusal;
}

// The page run with the case's value, as the request variable n and as the
// cookie k, and "false" as e and as the cookie f: its output, or "error" and
// the code. Each run has a store of its own, as each request has, so that
// what a page opened closes with it.
inline std::string InjectionOutcome(Block* request, const InjectionCase& c) {
    vexil::test::Store store;
    block_revise(store, "i_path", block_find(request, "i_path"));
    block_revise(store, "n", c.value.c_str());
    block_revise(store, "e", "false");
    std::string cookie = "k=";
    for (unsigned char ch : c.value) {
        static const char kHex[] = "0123456789ABCDEF";
        cookie += {'%', kHex[ch >> 4], kHex[ch & 15]};
    }
    vexil::ParseCookies(store, (cookie + "; f=false").c_str());
    vexil::test::PageRun run = vexil::test::Resolve(store, c.page);
    return run.ok ? run.output : std::string("error ") + block_find(store, "i_error");
}

}  // namespace vexil::data::test
