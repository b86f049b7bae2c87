// The numbered errors of the editor's socket client: the texts a user sees,
// and how the system's socket and look-up errors map onto those numbers.
#pragma once

#include <string>

namespace pennwick {

// The text shown for an error number: "[10061] Connection refused", or
// "Error #N" for a number without one.
std::string SocketErrorText(int code);

// The number a failed socket call (an errno value) is reported as.
int SocketErrorFromErrno(int error);

// The number a failed name look-up (a getaddrinfo result) is reported as.
int SocketErrorFromLookup(int error);

}  // namespace pennwick
