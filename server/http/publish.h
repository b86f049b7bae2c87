// Publishing: PUT and DELETE.
#pragma once

struct TCB;

// PUT of the request content to `path`; `executable` for program types.
void put_upload(const char* path, const char* query, int executable, TCB* tcb);
// DELETE of the file at `path`.
void delete_document(const char* path, const char* query, TCB* tcb);

// What PUT and DELETE do once publishing access is granted (the access
// check comes first in put_upload and delete_document).
void store_upload(const char* path, int executable, TCB* tcb);
void remove_document(const char* path, TCB* tcb);
