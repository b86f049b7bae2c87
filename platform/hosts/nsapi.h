/* The server application function interface as the engine meets it: the
   host's function table, reached by slot number, and the members of the
   host's Request, Session and input-buffer records that the engine reads.
   Each record member is one pointer-sized word; members the engine does not
   use are kept only to hold the others in place. Plain C for any host. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NsapiParameterBlock NsapiParameterBlock; /* the host's own */
typedef intptr_t NsapiSocket;

typedef struct NsapiInputBuffer {
    void* word0;
    intptr_t position; /* the next buffered byte */
    intptr_t count;    /* bytes buffered */
    void* word3;
    void* word4;
    intptr_t timeout; /* handed to the write and peek slots */
    void* words6to21[16];
    unsigned char* bytes;
} NsapiInputBuffer;

typedef struct NsapiSession {
    NsapiParameterBlock* client;
    NsapiSocket socket;
    NsapiInputBuffer* input;
} NsapiSession;

typedef struct NsapiRequest {
    NsapiParameterBlock* vars;        /* holds "path" */
    NsapiParameterBlock* requestLine; /* holds "query" */
    void* word2;
    NsapiParameterBlock* headers;
} NsapiRequest;

/* One slot of the table; each is called through its own type below. */
typedef void (*NsapiFunction)(void);

enum {
    kNsapiSlotReadByte = 7,
    kNsapiSlotPeek = 111,
    kNsapiSlotWrite = 112,
    kNsapiSlotFindValue = 124,
    kNsapiSlotInsertValue = 125,
    kNsapiSlotRemove = 132,
    kNsapiSlotStatus = 264,
    kNsapiSlotCount = 265
};

typedef int (*NsapiReadByte)(NsapiInputBuffer* input, int timeout);
typedef int (*NsapiPeek)(NsapiSocket socket, char* buffer, int size, int count, intptr_t timeout);
typedef int (*NsapiWrite)(NsapiSocket socket, const char* bytes, int count, intptr_t timeout);
typedef char* (*NsapiFindValue)(const char* name, NsapiParameterBlock* block);
typedef void (*NsapiInsertValue)(const char* name, const char* value, NsapiParameterBlock* block);
typedef void (*NsapiRemove)(const char* name, NsapiParameterBlock* block, int flag);
typedef void (*NsapiStatus)(NsapiSession* session, NsapiRequest* request, int status, const char* reason);

/* The server application functions: 0 proceed, -1 abort. */
typedef int (*NsapiServerFunction)(NsapiParameterBlock* pb, NsapiSession* sn, NsapiRequest* rq);

#ifdef __cplusplus
}
#endif
