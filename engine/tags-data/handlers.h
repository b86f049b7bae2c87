// The tag handlers of this family, each under the engine's handler contract.
#pragma once

#include <cstddef>
#include <string>

#include "engine/core/tags.h"
#include "engine/core/vexil.h"

#define VEXIL_DATA_HANDLER(name)                                                \
    int name([[maybe_unused]] const char* text, [[maybe_unused]] Block* store,  \
             [[maybe_unused]] char** output, [[maybe_unused]] const char* page, \
             [[maybe_unused]] std::size_t* pagePos, [[maybe_unused]] std::size_t* outputPos)

namespace vexil::data {

// Tests, search and extraction.
VEXIL_DATA_HANDLER(StrcmpTag);
VEXIL_DATA_HANDLER(StricmpTag);
VEXIL_DATA_HANDLER(StrncmpTag);
VEXIL_DATA_HANDLER(StrnicmpTag);
VEXIL_DATA_HANDLER(StrLenTag);
VEXIL_DATA_HANDLER(StrLeftTag);
VEXIL_DATA_HANDLER(StrRightTag);
VEXIL_DATA_HANDLER(StrSpanTag);
VEXIL_DATA_HANDLER(StrInTag);
VEXIL_DATA_HANDLER(StrCspanTag);
VEXIL_DATA_HANDLER(StrWithTag);
VEXIL_DATA_HANDLER(AscTag);
VEXIL_DATA_HANDLER(ChrTag);
VEXIL_DATA_HANDLER(IsTrueTag);
VEXIL_DATA_HANDLER(IsDigitTag);
VEXIL_DATA_HANDLER(IsAlphaTag);

// Editing.
VEXIL_DATA_HANDLER(StrJustTag);
VEXIL_DATA_HANDLER(StrTrimTag);
VEXIL_DATA_HANDLER(StrRPadTag);
VEXIL_DATA_HANDLER(StrLPadTag);
VEXIL_DATA_HANDLER(StrLwrTag);
VEXIL_DATA_HANDLER(StrUprTag);
VEXIL_DATA_HANDLER(StrRevTag);
VEXIL_DATA_HANDLER(StrKeepTag);
VEXIL_DATA_HANDLER(StrRemTag);
VEXIL_DATA_HANDLER(CleanTag);
VEXIL_DATA_HANDLER(ReplaceTag);
VEXIL_DATA_HANDLER(StrCatTag);

// Dates and times.
VEXIL_DATA_HANDLER(TimeTag);
VEXIL_DATA_HANDLER(DateTag);
VEXIL_DATA_HANDLER(DateTimeTag);
VEXIL_DATA_HANDLER(GMTimeTag);
VEXIL_DATA_HANDLER(CrDateTag);
VEXIL_DATA_HANDLER(CrTimeTag);
VEXIL_DATA_HANDLER(CrDateTimeTag);
VEXIL_DATA_HANDLER(IsDateTag);
VEXIL_DATA_HANDLER(IsTimeTag);
VEXIL_DATA_HANDLER(IsLeapTag);
VEXIL_DATA_HANDLER(DtStructTag);
VEXIL_DATA_HANDLER(DateExtTag);
VEXIL_DATA_HANDLER(TimeDiffTag);
VEXIL_DATA_HANDLER(DateDiffTag);
VEXIL_DATA_HANDLER(DtDiffTag);

// Regular expressions.
VEXIL_DATA_HANDLER(RegexFindTag);
VEXIL_DATA_HANDLER(RegexReplaceTag);
VEXIL_DATA_HANDLER(RegexListTag);

// Conditions, switches and loops.
VEXIL_DATA_HANDLER(IfTag);
// Markers and closers only mark places in the page: the core's empty
// handler, which its executor knows to have nothing to run.
inline constexpr TagHandler MarkerTag = EmptyTagHandler;
VEXIL_DATA_HANDLER(SwitchTag);
VEXIL_DATA_HANDLER(CaseTag);
VEXIL_DATA_HANDLER(SwitchEndTag);
VEXIL_DATA_HANDLER(LoopTag);
VEXIL_DATA_HANDLER(WhileTag);
VEXIL_DATA_HANDLER(BreakTag);

// Variables and cookies.
VEXIL_DATA_HANDLER(EqTag);
VEXIL_DATA_HANDLER(SetTag);
VEXIL_DATA_HANDLER(AssignTag);
VEXIL_DATA_HANDLER(DefaultTag);
VEXIL_DATA_HANDLER(IsDefTag);
VEXIL_DATA_HANDLER(UndefineTag);
VEXIL_DATA_HANDLER(UndefineSetTag);
VEXIL_DATA_HANDLER(CookieTag);
VEXIL_DATA_HANDLER(SrvrTag);
VEXIL_DATA_HANDLER(HeapDumpTag);

// Includes, functions, macros, comments.
VEXIL_DATA_HANDLER(IncludeTag);
VEXIL_DATA_HANDLER(FunctionTag);
VEXIL_DATA_HANDLER(FuncCallTag);
VEXIL_DATA_HANDLER(MacroTag);
VEXIL_DATA_HANDLER(RemBlockTag);
VEXIL_DATA_HANDLER(NapTag);

// Formatting and small text tags.
VEXIL_DATA_HANDLER(FormatTag);
VEXIL_DATA_HANDLER(PrintfTag);
// Rows of a template write iPrintf's fixed-point form and an iif's plain
// clause without the executor.
void RegisterQuickFormats();
void RegisterQuickConditions();
VEXIL_DATA_HANDLER(ViewFileTag);
VEXIL_DATA_HANDLER(IsFormatTag);
VEXIL_DATA_HANDLER(StripChrTag);
VEXIL_DATA_HANDLER(ValTag);
VEXIL_DATA_HANDLER(FiltTag);

// Forms.
VEXIL_DATA_HANDLER(FormTag);
VEXIL_DATA_HANDLER(InputTag);

// Databases: the query tags, catalog, display, row, counter and rotation tags.
VEXIL_DATA_HANDLER(VexilTag);
VEXIL_DATA_HANDLER(SqlTag);
VEXIL_DATA_HANDLER(SqlTransTag);
VEXIL_DATA_HANDLER(SqlFetchTag);
VEXIL_DATA_HANDLER(SqlMoreTag);
VEXIL_DATA_HANDLER(SqlNextSetTag);
VEXIL_DATA_HANDLER(SqlEndTag);
VEXIL_DATA_HANDLER(SqlTransEndTag);
VEXIL_DATA_HANDLER(SqlTablesTag);
VEXIL_DATA_HANDLER(SqlColumnsTag);
VEXIL_DATA_HANDLER(SqlStatsTag);
VEXIL_DATA_HANDLER(SqlProcsTag);
VEXIL_DATA_HANDLER(SqlProcColumnsTag);
VEXIL_DATA_HANDLER(DsnTag);
VEXIL_DATA_HANDLER(DbQueryTag);
VEXIL_DATA_HANDLER(DbLoopTag);
VEXIL_DATA_HANDLER(DbResultsTag);
VEXIL_DATA_HANDLER(DbTableTag);
VEXIL_DATA_HANDLER(DbNothingTag);
VEXIL_DATA_HANDLER(SqlRowTag);
VEXIL_DATA_HANDLER(CounterTag);
VEXIL_DATA_HANDLER(RandomTag);
VEXIL_DATA_HANDLER(BannerTag);
VEXIL_DATA_HANDLER(BannerLogTag);
VEXIL_DATA_HANDLER(TimeSlotTag);
VEXIL_DATA_HANDLER(RndNumTag);
// The seconds the rotation tags seed their draws from; tests set their own,
// since every draw within one second follows from the previous one.
using DrawClock = long long (*)();
void SetDrawClock(DrawClock clock);
VEXIL_DATA_HANDLER(AuthorTag);
VEXIL_DATA_HANDLER(AuthorEndTag);

// Files and folders.
VEXIL_DATA_HANDLER(DirTag);
VEXIL_DATA_HANDLER(CopyFileTag);
VEXIL_DATA_HANDLER(FileInfoTag);
VEXIL_DATA_HANDLER(FileTag);
VEXIL_DATA_HANDLER(DotDotTag);
VEXIL_DATA_HANDLER(TempNameTag);
VEXIL_DATA_HANDLER(ILogTag);

// Downloads, uploads and MIME messages.
VEXIL_DATA_HANDLER(DownloadTag);
VEXIL_DATA_HANDLER(GetMimeNameTag);
VEXIL_DATA_HANDLER(GetMimeFileTag);
VEXIL_DATA_HANDLER(MultiPartTag);

// Redirects, headers, encoding, links and the error page.
VEXIL_DATA_HANDLER(RedirTag);
VEXIL_DATA_HANDLER(AddHeaderTag);
VEXIL_DATA_HANDLER(ContentTag);
VEXIL_DATA_HANDLER(URLEncodeTag);
VEXIL_DATA_HANDLER(VexilDecodeTag);
VEXIL_DATA_HANDLER(LinkTag);
VEXIL_DATA_HANDLER(MidnightTag);
VEXIL_DATA_HANDLER(ErrorPageTag);

// Server push and the connection.
VEXIL_DATA_HANDLER(PushTag);
VEXIL_DATA_HANDLER(ClearTag);
VEXIL_DATA_HANDLER(PeekTag);
VEXIL_DATA_HANDLER(ClassCTag);

// The engine's temporary folder ("vexil-UID", owner only, under $TMPDIR or
// /tmp), made at start and added to the file roots; 0 when it cannot be had.
int MakeEngineTempFolder();
// Empty until it was made.
const std::string& EngineTempFolder();
// The closer of the folder listings a request leaves open.
void RegisterFileClosers();

// Counts a request of the page in i_path; always 1.
int CountHit(Block* store);

}  // namespace vexil::data
