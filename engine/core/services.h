// Services of the tag families that the engine core calls itself: the
// pass-through handler of plain HTML tags, the error trap and its tags, the
// session hooks, and the file and path helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/tags.h"
#include "engine/core/vexil.h"

namespace vexil {

// The handler of "html" and of every unregistered tag name.
int PassThroughHandler(const char* text, Block* store, char** output, const char* page,
                       std::size_t* pagePosition, std::size_t* outputPosition);

// Runs the page's error handler (i_priv_evexil) into the output; 1 when the
// handler asked to resume and the error may be resumed.
int iErrorTrap(const char* text, Block* store, char** output, const char* page, std::size_t* pagePosition,
               std::size_t* outputPosition);

// Makes the pass-through handler the handler of every empty slot and puts the
// error tags' handlers into theirs; after InitTagTable, which empties them.
void InstallCoreHandlers();

// The Javascripts store (script name -> script text) that engine start fills
// and the form tag reads; null before start and after unload.
Block* JavascriptStore();
void SetJavascriptStore(Block* store);

// Session hooks: no session store exists, so no name is a session variable.
int SessionsInit();
int SessionsClose();
int SessionBegin(Block* store);
int SessionEnd(Block* store, int written);
int SetSessionVar(Block* store, const char* name, const char* value);
int IsSessionVar(Block* store, const char* name);
int GetSessionVar(Block* store, const char* name, char** value, const char* defaultText);

// The hit counter the request entry runs while LogHits is on; the database
// tags install it at engine start (null: no counting).
using HitCounter = int (*)(Block* store);
void SetHitCounter(HitCounter counter);
int RunHitCounter(Block* store);

// The full path of a file name written in a page, relative names taken from
// the page's folder. Folds the path as text; never changes the working folder.
// The path must lie inside a file root (error 940): the folders of the
// FileRoots setting; without them the request's DOCUMENT_ROOT, else the
// page's folder; and always the folders added here (the engine's temporary
// folder). Links inside a root are followed, as the operator put them there.
void AddFileRoot(const char* folder);
void ClearFileRoots();
int GetAbsPath(Block* store, const char* name, char** result);
// The same into a string, which keeps its text after an error; `name` may
// be that string's own.
int FullPathOf(Block* store, const char* name, std::string* path);
int direxists(Block* store, const char* name);
int FileExists(const char* path);
// The URL-encoded form of the text, written from the buffer's start.
int URLEncode(Block* store, char** buffer, const char* text);
// iReadFile, which extension libraries call too, is in vexil.h.

}  // namespace vexil
