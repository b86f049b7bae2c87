/* The entry of the CyberCash 3 module that SERVER cc3 loads (the setting
   CC3Module). Nonzero when the module ran the payment and set the status. */
#ifndef VEXIL_CC3_MODULE_H
#define VEXIL_CC3_MODULE_H

#include "engine/core/vexil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ProcessCC3Fn)(Block* store, const char* host, const char* port, const char* secret,
                            const char* currency, const char* amount, const char* id, const char* number,
                            const char* month, const char* year, const char* name, const char* address,
                            const char* city, const char* state, const char* zip, const char* country,
                            const char* key, int capture, int* status);

#ifdef __cplusplus
}
#endif

#endif
