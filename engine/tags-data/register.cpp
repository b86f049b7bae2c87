/*
 * Ties tag names to handler functions and sets up the engine-wide hooks those handlers rely on.
 * RegisterDataTags installs the date check, the hit counter and the query and file closers first,
 * then walks kRows once and hands every row to the core through Install. After the walk it tells
 * the core which attribute of the SQL-bearing handlers holds page SQL, and adds the quick formats
 * and conditions. UnloadDataTags withdraws only the hit counter, so the table entries stay with
 * the core.
 */
#include "engine/tags-data/register.h"

#include "engine/core/execute.h"
#include "engine/core/requests.h"
#include "engine/core/services.h"
#include "engine/core/tags.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/dates.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/odbc_core.h"

namespace vexil::data {
namespace {

// One table entry. The name is a string literal and so lives as long as the program, whatever the
// core does with the pointer.
struct Row {
    const char* name;
    TagHandler handler;
};

// A closing tag has a row of its own, with the slash as part of the name. One handler may serve
// several rows: SqlEndTag closes both iSQL and idbquery, and MarkerTag stands behind many names
// that need an entry but no handler of their own. A new tag needs a row here and a handler of the
// TagHandler type; one that carries SQL from the page also needs its attribute named in
// RegisterDataTags.
const Row kRows[] = {
    {"iStrcmp", StrcmpTag},
    {"iStricmp", StricmpTag},
    {"iStrncmp", StrncmpTag},
    {"iStrniCmp", StrnicmpTag},
    {"iStrLen", StrLenTag},
    {"iStrLeft", StrLeftTag},
    {"iStrRight", StrRightTag},
    {"iStrSpan", StrSpanTag},
    {"iStrIn", StrInTag},
    {"istrcspan", StrCspanTag},
    {"istrwith", StrWithTag},
    {"iAsc", AscTag},
    {"iChr", ChrTag},
    {"iistrue", IsTrueTag},
    {"iIsDigit", IsDigitTag},
    {"iIsAlpha", IsAlphaTag},
    {"iStrJust", StrJustTag},
    {"iStrTrim", StrTrimTag},
    {"iStrRPad", StrRPadTag},
    {"iStrLPad", StrLPadTag},
    {"iStrLwr", StrLwrTag},
    {"iStrupr", StrUprTag},
    {"istrrev", StrRevTag},
    {"iStrKeep", StrKeepTag},
    {"istrrem", StrRemTag},
    {"iClean", CleanTag},
    {"iReplace", ReplaceTag},
    {"istrcat", StrCatTag},
    {"iTime", TimeTag},
    {"iDate", DateTag},
    {"idatetime", DateTimeTag},
    {"iGMTime", GMTimeTag},
    {"icrdate", CrDateTag},
    {"icrtime", CrTimeTag},
    {"icrdatetime", CrDateTimeTag},
    {"iisdate", IsDateTag},
    {"iistime", IsTimeTag},
    {"iisleap", IsLeapTag},
    {"idtstruct", DtStructTag},
    {"idateext", DateExtTag},
    {"iTimeDiff", TimeDiffTag},
    {"iDateDiff", DateDiffTag},
    {"idtdiff", DtDiffTag},
    {"iregexfind", RegexFindTag},
    {"iregexreplace", RegexReplaceTag},
    {"iregexlist", RegexListTag},
    {"iif", IfTag},
    {"iElseIf", MarkerTag},
    {"iElse", MarkerTag},
    {"/iif", MarkerTag},
    {"iSwitch", SwitchTag},
    {"iCase", CaseTag},
    {"/iCase", MarkerTag},
    {"/iSwitch", SwitchEndTag},
    {"iLoop", LoopTag},
    {"/iLoop", MarkerTag},
    {"iWhile", WhileTag},
    {"/iWhile", MarkerTag},
    {"ibreak", BreakTag},
    {"ifor", MarkerTag},
    {"inext", MarkerTag},
    {"iEQ", EqTag},
    {"iset", SetTag},
    {"iAssign", AssignTag},
    {"idefault", DefaultTag},
    {"iisdef", IsDefTag},
    {"iundefine", UndefineTag},
    {"iundefineset", UndefineSetTag},
    {"iCookie", CookieTag},
    {"isrvr", SrvrTag},
    {"iHeapDump", HeapDumpTag},
    {"iinclude", IncludeTag},
    {"ifunction", FunctionTag},
    {"/ifunction", MarkerTag},
    {"ifunccall", FuncCallTag},
    {"iMacro", MacroTag},
    {"iRem", MarkerTag},
    {"iremblock", RemBlockTag},
    {"/iremblock", MarkerTag},
    {"inap", NapTag},
    {"iFormat", FormatTag},
    {"/iFormat", MarkerTag},
    {"iPrintf", PrintfTag},
    {"iViewFile", ViewFileTag},
    {"iisformat", IsFormatTag},
    {"istripchr", StripChrTag},
    {"ival", ValTag},
    {"iFilt", FiltTag},
    {"irasconnectionlist", MarkerTag},
    {"irasconnection", MarkerTag},
    {"Form", FormTag},
    {"iInput", InputTag},
    {"vexil", VexilTag},
    {"iSQL", SqlTag},
    {"isqltrans", SqlTransTag},
    {"iSQLFetch", SqlFetchTag},
    {"isqlmore", SqlMoreTag},
    {"isqlnextset", SqlNextSetTag},
    {"/iSQL", SqlEndTag},
    {"/isqltrans", SqlTransEndTag},
    {"isqltables", SqlTablesTag},
    {"isqlcolumns", SqlColumnsTag},
    {"isqlstats", SqlStatsTag},
    {"isqlprocs", SqlProcsTag},
    {"isqlproccolumns", SqlProcColumnsTag},
    {"idsn", DsnTag},
    {"idbquery", DbQueryTag},
    {"/idbquery", SqlEndTag},
    {"iDBLoop", DbLoopTag},
    {"/iDBLoop", DbNothingTag},
    {"iDBResults", DbResultsTag},
    {"/iDBResults", DbNothingTag},
    {"iDBTable", DbTableTag},
    {"/iDBTable", DbNothingTag},
    {"iDBColumn", DbNothingTag},
    {"iSQLRow", SqlRowTag},
    {"iCounter", CounterTag},
    {"iRandom", RandomTag},
    {"iBanner", BannerTag},
    {"iBannerLog", BannerLogTag},
    {"iTimeSlot", TimeSlotTag},
    {"iRndNum", RndNumTag},
    {"iAuthor", AuthorTag},
    {"/iAuthor", AuthorEndTag},
    {"idir", DirTag},
    {"iCopyFile", CopyFileTag},
    {"ifileinfo", FileInfoTag},
    {"iFile", FileTag},
    {"iDotDot", DotDotTag},
    {"itempname", TempNameTag},
    {"iILog", ILogTag},
    {"iDownload", DownloadTag},
    {"iGetMimeName", GetMimeNameTag},
    {"iGetMimeFile", GetMimeFileTag},
    {"iMultiPart", MultiPartTag},
    {"iRedir", RedirTag},
    {"iaddheader", AddHeaderTag},
    {"iZaphod", AddHeaderTag},
    {"icontent", ContentTag},
    {"iURLEncode", URLEncodeTag},
    {"vexildecode", VexilDecodeTag},
    {"iLink", LinkTag},
    {"iMidnight", MidnightTag},
    {"iErrorpage", ErrorPageTag},
    {"ipush", PushTag},
    {"/ipush", MarkerTag},
    {"iClear", ClearTag},
    {"iPeek", PeekTag},
    {"iClassC", ClassCTag},
};

// The one place that knows how the core takes a handler.
int Install(const char* name, TagHandler handler) { return RegisterHandler(name, handler); }

}  // namespace

int RegisterDataTags() {
    // The hooks go in before the rows, so no handler of this family can be reached through the
    // table while its hooks are still unset.
    SetDateCheck(IsDate);
    RegisterQueryCloser();
    SetHitCounter(CountHit);
    RegisterFileClosers();
    // Without it the temporary-name tag fails; the other tags go on.
    MakeEngineTempFolder();
    // Starts at 1 and can only fall to 0. The bitwise AND keeps the low bit, so a registration has
    // to report success as 1 for the result to stay 1.
    int ok = 1;
    // The AND has no short circuit: a refused row does not stop the walk, and the remaining tags
    // still get registered.
    for (const Row& row : kRows) ok &= Install(row.name, row.handler);
    // The attribute is tied to the handler and not to a tag name, so a second name for one of
    // these handlers needs no further line here.
    for (TagHandler query : {VexilTag, SqlTag, SqlTransTag, SqlMoreTag, DbQueryTag})
        SetPageSqlAttribute(query, "SQL");
    // RandomTag takes a condition and not a whole statement, so its page SQL sits in WHERE, which
    // it reads raw and expands itself.
    SetPageSqlAttribute(RandomTag, "WHERE");
    RegisterQuickFormats();
    RegisterQuickConditions();
    // Reflects the table rows alone; the results of the hook and quick-format calls do not enter
    // into it.
    return ok;
}

// The null replaces CountHit, so the core no longer holds the function that RegisterDataTags gave
// it.
void UnloadDataTags() { SetHitCounter(nullptr); }

}  // namespace vexil::data
