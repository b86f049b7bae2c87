// Engine start when the library is loaded and stop when it is unloaded.
#pragma once

namespace vexil {

int EngineInit();
int EngineUnload();
// Asks the local server for a page on a thread of its own; with `wait` the
// call returns when the request is done (at most five seconds).
int FetchPage(const char* host, const char* path, const char* request, long port, bool wait);

// Joins the tag families where one serves another (the mail merge reads the
// rows of the query core); part of EngineInit.
void ConnectTagFamilies();
void DisconnectTagFamilies();
// Every family's tags, joined; part of EngineInit.
void RegisterTagFamilies();

// Set once the start succeeded; the entries refuse requests without it.
bool EngineStarted();

}  // namespace vexil
