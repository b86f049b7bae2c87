/*
 * Checks the YUYV conversion against known colours and a short frame, then the opening of V4L2
 * nodes. The failure cases need no hardware; the last test takes a real frame and is skipped where
 * no usable camera is found.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/capture/capture.h"

namespace capture {
namespace {

TEST(Yuyv, ColoursAndShortFrames) {
    struct Case {
        unsigned char y, u, v;
        unsigned char r, g, b;
    } const cases[] = {
        {16, 128, 128, 0, 0, 0},  {235, 128, 128, 255, 255, 255}, {81, 90, 240, 255, 0, 0},
        {145, 54, 34, 0, 255, 0}, {41, 240, 110, 0, 0, 255},
    };
    for (const Case& c : cases) {
        Frame frame;
        frame.width = 2;
        frame.height = 1;
        // Two pixels of equal brightness sharing one u and v, so both must come out in the same
        // colour.
        frame.bytes = {c.y, c.u, c.y, c.v};
        std::vector<unsigned char> rgb = YuyvToRgb(frame);
        ASSERT_EQ(rgb.size(), 6u);
        // The offsets of the two pixels in the RGB bytes. A difference of 2 leaves room for
        // rounding.
        for (int i : {0, 3}) {
            EXPECT_NEAR(rgb[i], c.r, 2) << int(c.y);
            EXPECT_NEAR(rgb[i + 1], c.g, 2) << int(c.y);
            EXPECT_NEAR(rgb[i + 2], c.b, 2) << int(c.y);
        }
    }
    Frame shortFrame;
    shortFrame.width = 4;
    shortFrame.height = 2;
    // Four by two pixels need 16 bytes, so 15 is one too few.
    shortFrame.bytes.assign(15, 0);
    EXPECT_TRUE(YuyvToRgb(shortFrame).empty());
}

TEST(V4l2, NoDeviceOrNotACamera) {
    OpenError error;
    int code = 0;
    EXPECT_EQ(OpenV4l2("/nonexistent/video0", 160, 120, &error, &code), nullptr);
    EXPECT_EQ(error, OpenError::Open);
    EXPECT_NE(code, 0);
    // /dev/null opens but does not answer the capability query, which separates this failure from
    // the one above.
    EXPECT_EQ(OpenV4l2("/dev/null", 160, 120, &error, &code), nullptr);
    EXPECT_EQ(error, OpenError::NotCapture);
}

// A camera on this machine, when one is there.
TEST(V4l2, GrabsAFrameFromARealCamera) {
    if (!std::filesystem::exists("/dev/video0")) GTEST_SKIP() << "no capture device";
    OpenError error;
    int code = 0;
    auto source = OpenV4l2("/dev/video0", 160, 120, &error, &code);
    if (!source) GTEST_SKIP() << "/dev/video0 is no usable capture device";
    Frame frame;
    ASSERT_TRUE(source->Grab(&frame));
    EXPECT_GT(frame.width, 0);
    EXPECT_FALSE(frame.bytes.empty());
}

}  // namespace
}  // namespace capture
