/* The entry of the pager module that iPager's modem path loads (the setting
   PagerModule): the eight attribute values, an empty text, and a result
   buffer of PAGER_RESULT_SIZE bytes for a text the engine stores in i_Pager.
   Its return value is not used. */
#ifndef VEXIL_PAGER_MODULE_H
#define VEXIL_PAGER_MODULE_H

#ifdef __cplusplus
extern "C" {
#endif

#define PAGER_RESULT_SIZE 104

typedef int (*PagerSendFn)(const char* port, const char* baud, const char* modemInit, const char* modemDial,
                           const char* accessNumber, const char* pagerId, const char* maxChars,
                           const char* message, const char* reserved, char* result);

#ifdef __cplusplus
}
#endif

#endif
