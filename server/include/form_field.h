/* What the form decoder hands an extension module. Modules built apart from
 * the server use these records, so their layout is a binary interface.
 * Plain C, like tcb.h. */
#ifndef QUENDOR_FORM_FIELD_H
#define QUENDOR_FORM_FIELD_H

#ifdef __cplusplus
extern "C" {
#endif

/* One field; value points into the module's buffer. */
typedef struct form_field {
    char name[256];
    char* value;
    int length;
    char content_type[256];
    char transfer_encoding[256];
    char file_name[256];
} form_field;

/* The decoder's state; modules only hold the pointer. */
typedef struct form_context {
    char tag[12]; /* "TVAPICTX" */
    int kind;     /* 1 url-encoded, 0 multipart */
    char* cursor;
    char* end;
    char boundary[1024];
    form_field field;
} form_context;

#ifdef __cplusplus
}
#endif

#endif
