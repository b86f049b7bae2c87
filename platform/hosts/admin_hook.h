/* The record an administration host hands the engine's hook entry with each
   request: a row of pointer-sized words, three of them host functions that
   take the record itself first. Plain C for any host. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AdminHookApi AdminHookApi;

/* 1 when the bytes were delivered; anything else ends the body. */
typedef int (*AdminReadBody)(AdminHookApi* api, void* buffer, unsigned long wanted);
/* 0 on failure. */
typedef int (*AdminWrite)(AdminHookApi* api, const void* bytes, unsigned long count);
/* Fills the buffer (emptied before the call) with the value as a text. */
typedef void (*AdminServerVariable)(AdminHookApi* api, const char* name, char* buffer, unsigned long size);
/* Nonzero while the client is still connected. */
typedef int (*AdminConnection)(AdminHookApi* api);

struct AdminHookApi {
    void* word0;
    AdminReadBody readBody;
    AdminWrite write;
    void* word3;
    AdminServerVariable serverVariable;
    AdminConnection connection;
};

#ifdef __cplusplus
}
#endif
