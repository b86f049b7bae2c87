// Serial ports as the engine's port tags use them: a device opened for this
// process alone, a line mode from the text the mode command takes, and reads
// that never wait longer than asked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace serial {

struct LineMode {
    long baud = 0;
    char parity = 'n';  // n, e, o, m or s
    int dataBits = 8;
    int stopBits = 1;  // 1 or 2 (1.5 is taken as 2)
};

// "9600,n,8,1" (speed first, the rest optional; "96" and the other short
// speeds of the mode command too) or "baud=9600 parity=n data=8 stop=1".
// False when the text reads as neither.
bool ParseLineMode(std::string_view text, LineMode* mode);

class Port {
public:
    Port() = default;
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    enum class OpenResult { Opened, Failed };
    // Opens an existing device for reading and writing and holds it against
    // every other opener (TIOCEXCL and an exclusive flock).
    OpenResult Open(const std::string& path);
    // Raw line at the mode's settings; reads return at once with what has
    // arrived. False when the device refuses the settings.
    bool Apply(const LineMode& mode);
    // Writes every byte; false on failure.
    bool Write(const void* bytes, std::size_t length);
    // Waits up to `waitMs` for input, then reads what is there, at most
    // `length` bytes. -1 on failure, else the count (0: nothing arrived).
    long Read(void* buffer, std::size_t length, int waitMs);
    void Close();
    bool open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace serial
