// The engine's TCP client connections: connect, buffered sends, byte-wise
// reads with a bounded wait, close. Every outcome is a result code of this
// layer (0 success); the protocol code maps them to engine errors.
#pragma once

#include <chrono>
#include <cstddef>

#include "engine/core/vexil.h"

namespace vexil::net {

enum : int {
    kConnOk = 0,
    kConnNoBuffers = 4001,
    kConnSendFailed = 4002,
    kConnNoMemory = 4003,
    kConnUnknownHost = 4007,
    kConnNoSocket = 4008,
    kConnNullHandle = 4010,
    kConnCloseFailed = 4012,
    kConnNoData = 4013,
    kConnBadService = 4014,
    kConnConnectFailed = 4015,
    kConnClosed = 4016,
    kConnRefused = 4017,
    // A wait ran past the wait bound or the tag's deadline.
    kConnTimedOut = 4018,
    kConnRemoteHostFailed = 20002,
    kConnCloseConnectionFailed = 20003,
};

struct Connection;

// Connects to the host (a name or a numeric address) on the service: an
// all-digit text is a port, anything else a "tcp" service name.
int OpenConnection(const char* host, const char* service, Connection** handle);
// Every wait of a connection (connect, each read, each send) lasts at most
// the wait bound and ends at the deadline of the tag using it: the
// NetTagDeadline setting from the open, within the request's own deadline.
// A tag that uses a connection it did not open arms the deadline afresh.
void ConnArmDeadline(Connection* connection);
// The next received byte. Waits for data within the bounds above; a peer that
// stays silent that long gives kConnTimedOut. With `noWait` an empty socket
// gives kConnNoData at once.
int ConnGetChar(Connection* connection, bool noWait, unsigned char* byte);
int ConnPutData(Connection* connection, const void* bytes, std::size_t length);
int ConnBufferData(Connection* connection, const void* bytes, std::size_t length);
int ConnFlush(Connection* connection);
int ConnClose(Connection* connection);

int GetLocalHostName(char* buffer, std::size_t size);
int ConnectRemoteHost(Connection** handle, const char* host, const char* service);
int CloseConnection(Connection* connection);

// Reads into the handle (emptied first): `count` > 0 bytes; count -1 one line
// (to a LF after a CR or a LF); other negative counts up to and including the
// byte -count. A closed or failed peer ends the read with what arrived. 1, or 0
// after error 110 (memory, the request's budget included) or 2400 (timed out).
int ReadUntil(Block* store, Connection* connection, char** handle, long count);
int SendText(Connection* connection, const char* text);
int SendBytes(Connection* connection, const void* bytes, std::size_t length);

// Open connections in the process.
std::size_t ConnectionCount();
// The wait bound (45 s unless a test shortens it).
std::chrono::milliseconds ReadWait();
void SetReadWait(std::chrono::milliseconds wait);

}  // namespace vexil::net
