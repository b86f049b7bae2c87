// The engine's exported interface for extension libraries: the variable store,
// error recording, settings refresh, directive reading and two buffer helpers.
// Plain C, so any extension compiler can call it.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXIL_EXPORT __attribute__((visibility("default")))

typedef struct Block Block;

/* The contract of every tag handler, and of the entry an extension library
   offers to the plug-in tag: the tag's text, the request's store, the
   handler's own output text, the page, the position in the page after the
   tag (a block tag moves it past its closing tag) and the output position.
   1 on success; 0 after SetError. */
typedef int (*TagHandler)(const char* text, Block* store, char** output, const char* page,
                          size_t* pagePosition, size_t* outputPosition);

VEXIL_EXPORT Block* block_create(void);
VEXIL_EXPORT int block_add(Block* store, const char* name, const char* value);
VEXIL_EXPORT char* block_find(Block* store, const char* name);
VEXIL_EXPORT int block_revise(Block* store, const char* name, const char* value);
VEXIL_EXPORT int block_delete(Block* store, const char* name);
VEXIL_EXPORT int block_free(Block* store);
VEXIL_EXPORT int IsBlock(Block* store, const char* name);

VEXIL_EXPORT int SetError(Block* store, int code);
VEXIL_EXPORT int LoadRegSettings(void);

VEXIL_EXPORT int GetDirectiveE(const char* text, Block* store, const char* name, char** result,
                               const char* defaultText);
VEXIL_EXPORT int MakeRoomE(Block* store, char** text, unsigned int n);
VEXIL_EXPORT int EmptyE(char** text);

// Resolves a page text (colon variables, tags) into a fresh output; the old
// output is freed first.
VEXIL_EXPORT int ResolveVexil(Block* store, const char* source, char** output);
// Reads a file from the offset: *count bytes, 0 or a null count for all; with
// `terminate` a NUL follows the bytes.
VEXIL_EXPORT int iReadFile(Block* store, const char* path, long offset, int* count, char** buffer,
                           int terminate);

#ifdef __cplusplus
}
#endif
