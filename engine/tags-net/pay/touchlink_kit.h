/* The calls of the TouchLink kit as the engine makes them. The kit lives in
   a module of its own (the setting TouchLinkModule) with these C entries. */
#ifndef VEXIL_TOUCHLINK_KIT_H
#define VEXIL_TOUCHLINK_KIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TouchLinkRequest {
    int32_t merchant;
    int32_t code;
    char amount[11]; /* cents, decimal */
    char track[41];  /* "M" card "=" month year "?" */
    char field1[41];
    char field2[41];
    char field3[41];
    char field4[41];
} TouchLinkRequest;

typedef struct TouchLinkReply {
    int32_t status; /* 1 approved */
    char text[80];
} TouchLinkReply;

/* 0 when logged in. `text` is null; host kind 1 is the only one used. */
typedef int (*TouchLinkLoginFn)(int32_t merchant, const char* text, int hostKind, const char* hostAddress,
                                const char* key);
typedef int (*TouchLinkTransactFn)(const TouchLinkRequest* request, TouchLinkReply* reply);
/* Safe without an open connection. */
typedef int (*TouchLinkLogoffFn)(void);

#ifdef __cplusplus
}
#endif

#endif
