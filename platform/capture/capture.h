// Still frames from video capture devices (V4L2), and the conversion of the
// packed YUV frames most cameras give into RGB.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace capture {

struct Frame {
    enum class Format { Jpeg, Yuyv } format = Format::Yuyv;
    int width = 0, height = 0;
    std::vector<unsigned char> bytes;
};

// One device, open from set-up to close.
class Source {
public:
    virtual ~Source() = default;
    // One frame as the device gives it; false when none came.
    virtual bool Grab(Frame* frame) = 0;
};

enum class OpenError { None, Open, NotCapture };

// Opens a V4L2 capture node and asks for MJPEG or YUYV frames of the given
// size (0 keeps the device's own); null with the reason on failure.
std::unique_ptr<Source> OpenV4l2(const std::string& path, int width, int height, OpenError* error,
                                 int* systemError);

// width * height * 3 bytes of RGB from a YUYV frame (BT.601, studio range);
// empty when the frame is shorter than its size says.
std::vector<unsigned char> YuyvToRgb(const Frame& frame);

}  // namespace capture
