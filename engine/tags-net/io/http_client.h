// The engine's HTTP/1.0 client: one request per call, the response read until
// the server closes. Exported for outside callers and the engine's own
// start-up and shut-down page fetch (which pass no store).
#pragma once

#include "engine/core/vexil.h"
#include "engine/tags-net/io/connection.h"

extern "C" VEXIL_EXPORT int HttpRequest(Block* store, const char* host, const char* url,
                                        const char* rawRequest, const char* body, int bodyLength,
                                        char** response, int port, int includeHead, const char* user,
                                        const char* password, int includeBody, int parseHead);

namespace vexil::net {

// Reads a response to its end: the head up to and including its empty line,
// the body to the close. 1, or 0 after an error.
int Get_http(Block* store, Connection* connection, char** response, int includeHead, int includeBody,
             int parseHead);

// Connects on the port when it is above 0, else on the "http" service.
int ConnectHttpHost(Connection** connection, const char* host, int port);

}  // namespace vexil::net
