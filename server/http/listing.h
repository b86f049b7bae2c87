// Directory listings: the HTML page in its three layouts (list, plain,
// table), built in a spool file so that its length is known and a
// post-processor can rewrite it, and the two binary listings of the
// publishing clients.
#pragma once

#include <cstdint>
#include <string>

struct TCB;

// Sends the listing of `folder` (a path without trailing "/") for the
// request's URL, or refuses it; ends or completes the transaction.
void send_directory_listing(const char* folder, TCB* tcb);

// The size column: "    -" for an unknown size, "   0K", "  &lt;1K", "%4dK", "%4dM".
std::string format_size(int64_t size);
// The icon file for a content type (or its family "major/*"), or null.
const char* icon_for_type(const char* type);
// True when a file-name pattern of the ignore list matches (without case).
bool is_ignored(const char* name);
// The text after "<TITLE>" in the first 1,023 bytes of an HTML file up to the
// next "<", line breaks folded to one blank; false when there is no title tag.
bool extract_html_title(const char* path, std::string* title);
