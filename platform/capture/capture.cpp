/*
 * Opens a V4L2 capture node, settles on a pixel format with the driver, and takes single frames
 * from it by read or through one mapped buffer. OpenV4l2 hands the descriptor, the node's
 * capabilities and the agreed format to a V4l2Source, whose Grab relies on them for its whole
 * life. YuyvToRgb stands apart and turns an uncompressed frame into RGB.
 */
#include "platform/capture/capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace capture {
namespace {

int Ioctl(int fd, unsigned long request, void* argument) {
    int r;
    do r = ::ioctl(fd, request, argument);
    while (r < 0 && errno == EINTR);
    return r;
}

class V4l2Source final : public Source {
public:
    V4l2Source(int fd, unsigned caps, const v4l2_pix_format& format)
        : fd_(fd), caps_(caps), format_(format) {}
    ~V4l2Source() override { ::close(fd_); }

    // Size and format come from what was agreed at opening, not from the frame itself. A node that
    // can do both is read rather than streamed. After false the width and height are already set,
    // but the bytes are no frame.
    bool Grab(Frame* frame) override {
        frame->width = static_cast<int>(format_.width);
        frame->height = static_cast<int>(format_.height);
        frame->format = format_.pixelformat == V4L2_PIX_FMT_MJPEG ? Frame::Format::Jpeg : Frame::Format::Yuyv;
        return (caps_ & V4L2_CAP_READWRITE) ? ReadFrame(frame) : StreamFrame(frame);
    }

private:
    // The descriptor is non-blocking, so reading or dequeuing without this wait would fail at once
    // when no frame is ready. An interrupted wait starts again with the full five seconds.
    bool WaitReadable() {
        pollfd in{fd_, POLLIN, 0};
        int r;
        do r = ::poll(&in, 1, 5000);
        while (r < 0 && errno == EINTR);
        return r > 0;
    }

    bool ReadFrame(Frame* frame) {
        // Without a size from the driver, room is made for two bytes per pixel, as YUYV needs: 160
        // by 120 gives 38400.
        frame->bytes.resize(format_.sizeimage ? format_.sizeimage : format_.width * format_.height * 2);
        if (!WaitReadable()) return false;
        ssize_t n = ::read(fd_, frame->bytes.data(), frame->bytes.size());
        if (n <= 0) return false;
        frame->bytes.resize(static_cast<std::size_t>(n));
        return true;
    }

    // One buffer mapped, queued, filled and given back.
    bool StreamFrame(Frame* frame) {
        v4l2_requestbuffers request{};
        request.count = 1;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count < 1) return false;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = 0;
        bool ok = false;
        void* mapped = MAP_FAILED;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The driver chooses the buffer's length and offset, so it must be queried before mapping.
        // The buffer is queued before streaming starts, to give the driver somewhere to put the
        // frame.
        if (Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) == 0) {
            mapped = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
            if (mapped != MAP_FAILED && Ioctl(fd_, VIDIOC_QBUF, &buffer) == 0 &&
                Ioctl(fd_, VIDIOC_STREAMON, &type) == 0) {
                if (WaitReadable() && Ioctl(fd_, VIDIOC_DQBUF, &buffer) == 0 &&
                    buffer.bytesused <= buffer.length) {
                    auto* start = static_cast<unsigned char*>(mapped);
                    // Copied while the mapping still stands; the frame keeps nothing of the
                    // driver's memory.
                    frame->bytes.assign(start, start + buffer.bytesused);
                    ok = !frame->bytes.empty();
                }
                Ioctl(fd_, VIDIOC_STREAMOFF, &type);
            }
        }
        // Unmapping comes before the request for zero buffers, since a driver may refuse to free a
        // buffer that is still mapped. Freeing it lets the next Grab begin from the start.
        if (mapped != MAP_FAILED) ::munmap(mapped, buffer.length);
        request.count = 0;
        Ioctl(fd_, VIDIOC_REQBUFS, &request);
        return ok;
    }

    int fd_;
    unsigned caps_;
    v4l2_pix_format format_;
};

unsigned char Clamp(int value) {
    return static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
}

}  // namespace

std::unique_ptr<Source> OpenV4l2(const std::string& path, int width, int height, OpenError* error,
                                 int* systemError) {
    *error = OpenError::None;
    *systemError = 0;
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = OpenError::Open;
        *systemError = errno;
        return nullptr;
    }
    v4l2_capability caps{};
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    unsigned usable = 0;
    if (Ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
        // `capabilities` describes the whole device, which may have several nodes; `device_caps`,
        // when present, describes just the one opened.
        unsigned device = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if ((device & V4L2_CAP_VIDEO_CAPTURE) && (device & (V4L2_CAP_READWRITE | V4L2_CAP_STREAMING)) &&
            Ioctl(fd, VIDIOC_G_FMT, &format) == 0) {
            usable = device;
            // MJPEG is tried before YUYV, each time starting from the format the device reported.
            for (unsigned wanted : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}) {
                v4l2_format asked = format;
                asked.fmt.pix.pixelformat = wanted;
                asked.fmt.pix.field = V4L2_FIELD_NONE;
                if (width > 0 && height > 0) {
                    asked.fmt.pix.width = static_cast<unsigned>(width);
                    asked.fmt.pix.height = static_cast<unsigned>(height);
                }
                // A driver may accept the call yet change what was asked, so the returned pixel
                // format decides. The size may be changed too, and the returned one is kept.
                if (Ioctl(fd, VIDIOC_S_FMT, &asked) == 0 && asked.fmt.pix.pixelformat == wanted) {
                    format = asked;
                    break;
                }
            }
            // When neither request took, the device's current format still serves if it is one of
            // the two.
            if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_MJPEG &&
                format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV)
                usable = 0;
        }
    }
    if (!usable) {
        *error = OpenError::NotCapture;
        ::close(fd);
        return nullptr;
    }
    // From here the source owns the descriptor and closes it.
    return std::make_unique<V4l2Source>(fd, usable, format.fmt.pix);
}

std::vector<unsigned char> YuyvToRgb(const Frame& frame) {
    std::vector<unsigned char> rgb;
    // Two neighbouring pixels share one u and one v, so an odd width is refused with an empty
    // result.
    if (frame.width <= 0 || frame.height <= 0 || frame.width % 2 != 0) return rgb;
    std::size_t pixels = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    if (frame.bytes.size() < pixels * 2) return rgb;
    rgb.resize(pixels * 3);
    for (std::size_t i = 0, o = 0; i + 3 < pixels * 2; i += 4) {
        int u = frame.bytes[i + 1] - 128, v = frame.bytes[i + 3] - 128;
        for (int y : {frame.bytes[i], frame.bytes[i + 2]}) {
            // Fixed-point arithmetic in 256ths, with 128 added to round. For y 81, u 90, v 240, c
            // is 19370: red is 65306 >> 8 = 255, green 2 >> 8 = 0, and blue -110 >> 8 = -1, which
            // Clamp raises to 0.
            int c = 298 * (y - 16);
            rgb[o++] = Clamp((c + 409 * v + 128) >> 8);
            rgb[o++] = Clamp((c - 100 * u - 208 * v + 128) >> 8);
            rgb[o++] = Clamp((c + 516 * u + 128) >> 8);
        }
    }
    return rgb;
}

}  // namespace capture
