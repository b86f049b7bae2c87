// The older CyberCash client: one pay request to a credit server and to a
// coin server over HTTP, their replies joined. Not reached by any tag name
// or export of the library.
#pragma once

#include <string>

#include "engine/core/vexil.h"

namespace vexil::companion {

// Fills `output` (a growable engine text) with the joined replies; 0 after
// error 3400 when neither server replied, or 110.
int OldPayRequest(Block* store, const char* orderId, double amount, const char* currency, const char* note,
                  char** output);

// Posts `body` as operation `operation` to one server; false when it gave no
// reply. The secret names the merchant in the request path and is never logged.
bool OldServerRequest(Block* store, const std::string& host, const std::string& port,
                      const std::string& secret, const std::string& operation, const std::string& body,
                      std::string* reply);

}  // namespace vexil::companion
