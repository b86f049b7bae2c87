/*
 * Tests the still picture tag with fake cameras whose path decides how they behave. VidCap
 * installs FakeOpen and a temporary output folder; each test then names its devices in the
 * settings and calls VidCapInit, which must come after them because it reads them. Pictures land
 * as files in the folder and are checked there, while the tag's output is compared with Img. The
 * shared g_gate lets a test stop a grab halfway, so that two requests meet at one device in a
 * known order.
 */
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "engine/tags-net/device/tests/device_support.h"
#include "platform/testsupport/run.h"

namespace vexil::device::test {
namespace {

using net::test::ReadFile;

// Frames from the test: a YUYV picture, a JPEG as the camera sent it, or a
// grab that holds on until the test lets it go.
struct Gate {
    // Guards both flags; changed is signalled when a grab begins and when Hold alters holding.
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, grabbing = false;
} g_gate;

const std::string kJpeg = "\xFF\xD8\xFF\xE0 as the camera sent it";

class FakeSource : public capture::Source {
public:
    explicit FakeSource(std::string path) : path_(std::move(path)) {}
    bool Grab(capture::Frame* frame) override {
        {
            std::unique_lock hold(g_gate.lock);
            // Set before the wait, so a test that sees it knows the grab has begun and will stay
            // there while holding is set.
            g_gate.grabbing = true;
            g_gate.changed.notify_all();
            g_gate.changed.wait(hold, [] { return !g_gate.holding; });
            // Cleared before Grab returns, so a later wait for Grabbing cannot be satisfied by an
            // earlier picture.
            g_gate.grabbing = false;
        }
        if (path_ == "/fake/jpeg") {
            // Width and height are left alone, as a JPEG frame is written without them.
            frame->format = capture::Frame::Format::Jpeg;
            frame->bytes.assign(kJpeg.begin(), kJpeg.end());
            return true;
        }
        if (path_ == "/fake/broken") return false;
        frame->format = capture::Frame::Format::Yuyv;
        frame->width = 320;
        frame->height = 240;
        // YUYV takes two bytes per pixel, here 153600 in all. The contents are just a repeating
        // pattern.
        frame->bytes.resize(320 * 240 * 2);
        for (std::size_t i = 0; i < frame->bytes.size(); ++i)
            frame->bytes[i] = static_cast<unsigned char>(i * 7);
        return true;
    }

private:
    std::string path_;
};

std::unique_ptr<capture::Source> FakeOpen(const std::string& path, int, int, capture::OpenError* error,
                                          int* code) {
    // Paths outside /fake/ fail to open, which is how a test sets up a missing camera. The wanted
    // size is ignored.
    if (path.rfind("/fake/", 0) == 0) return std::make_unique<FakeSource>(path);
    *error = capture::OpenError::Open;
    *code = 2;
    return nullptr;
}

// Asks the file command, so the picture type and size are judged from the bytes and not from the
// name.
std::string FileType(const std::string& path) { return talvern::test::Run({"file", "-b", path}, false).out; }

struct VidCap : DeviceTest {
    void SetUp() override {
        DeviceTest::SetUp();
        // Must be in place before VidCapInit, which opens the devices.
        SetCaptureOpener(FakeOpen);
        Set("AVICapture", "BasePath", dir.path);
        Set("AVICapture", "BaseURL", "/cap");
    }
    void TearDown() override {
        // Drops the fake sources and the slots' state, so the next test starts with no devices.
        VidCapClose();
        SetCaptureOpener(nullptr);
        SetCaptureWaitBound(std::chrono::milliseconds(10000));
        DeviceTest::TearDown();
    }
    static void Hold(bool on) {
        std::lock_guard hold(g_gate.lock);
        g_gate.holding = on;
        g_gate.changed.notify_all();
    }
    static bool Grabbing() {
        std::lock_guard hold(g_gate.lock);
        return g_gate.grabbing;
    }
    static std::string Img(const std::string& url) {
        // The blank before the closing bracket is where an empty IMGEXTRA would stand.
        return "<img src=\"" + url + "\" width=160 height=120 >";
    }
};

TEST_F(VidCap, AlternatesBetweenTwoJpegFiles) {
    Set("AVICapture", "device0", "/fake/yuyv");
    // device1 is left unset on purpose: a gap in the numbering is skipped and does not stop
    // device2.
    Set("AVICapture", "device2", "/fake/jpeg");
    ASSERT_EQ(VidCapInit(), 1);
    Store store;
    TagRun first = RunTag(VidCapTag, store, "ividcap");
    ASSERT_EQ(first.result, 1) << Error(store);
    // The first picture after VidCapInit goes to B, the second to A and the third to B again.
    EXPECT_EQ(first.output, Img("/cap/device0B.vjpg"));
    TagRun second = RunTag(VidCapTag, store, "ividcap DEVICE=0 WIDTH=320 HEIGHT=240 IMGEXTRA=\"alt=cam\"");
    EXPECT_EQ(second.output, "<img src=\"/cap/device0A.vjpg\" width=320 height=240 alt=cam>");
    EXPECT_EQ(RunTag(VidCapTag, store, "ividcap").output, Img("/cap/device0B.vjpg"));
    for (const char* name : {"device0A.vjpg", "device0B.vjpg"})
        EXPECT_NE(FileType(dir.file(name)).find("JPEG image data"), std::string::npos) << name;
    // The size belongs to the grabbed frame; WIDTH and HEIGHT only reach the element.
    EXPECT_NE(FileType(dir.file("device0A.vjpg")).find("320x240"), std::string::npos);

    EXPECT_EQ(RunTag(VidCapTag, store, "ividcap DEVICE=2").output, Img("/cap/device2B.vjpg"));
    // A frame that is JPEG already is stored byte for byte, without being encoded again.
    EXPECT_EQ(ReadFile(dir.file("device2B.vjpg")), kJpeg);
}

TEST_F(VidCap, DevicesOutOfRangeOrNotSetUp) {
    Set("AVICapture", "device0", "/fake/yuyv");
    Set("AVICapture", "device1", "/dev/missing-camera");
    Set("AVICapture", "device2", "/fake/yuyv");
    Set("AVICapture", "device3", "/fake/broken");
    ASSERT_EQ(VidCapInit(), 1);
    Store store;
    // The device that could not be set up stops the set-up of those after it.
    for (const char* tag : {"ividcap DEVICE=10", "ividcap DEVICE=-1", "ividcap DEVICE=1", "ividcap DEVICE=2",
                            "ividcap DEVICE=3", "ividcap DEVICE=9"}) {
        EXPECT_EQ(RunTag(VidCapTag, store, tag).result, 0) << tag;
        EXPECT_EQ(Error(store), "800") << tag;
    }
    // An attribute given as empty does not fall back to device 0, unlike one left out.
    EXPECT_EQ(RunTag(VidCapTag, store, "ividcap DEVICE=\"\"").result, 0);
    EXPECT_EQ(Error(store), "710");
    EXPECT_EQ(RunTag(VidCapTag, store, "ividcap").result, 1) << Error(store);

    Set("AVICapture", "device0", "/fake/broken");
    // New settings count only after another VidCapInit, which drops the old sources first.
    ASSERT_EQ(VidCapInit(), 1);
    EXPECT_EQ(RunTag(VidCapTag, store, "ividcap").result, 0);
    EXPECT_EQ(Error(store), "3030");

    // Without a folder to write to, nothing is set up.
    Set("AVICapture", "BasePath", "");
    Set("AVICapture", "device0", "/fake/yuyv");
    ASSERT_EQ(VidCapInit(), 1);
    EXPECT_EQ(RunTag(VidCapTag, store, "ividcap").result, 0);
    EXPECT_EQ(Error(store), "800");
}

TEST_F(VidCap, ABusyDeviceShowsThePictureBeingTaken) {
    Set("AVICapture", "device0", "/fake/yuyv");
    ASSERT_EQ(VidCapInit(), 1);
    Hold(true);
    TagRun taking, waiting;
    std::thread first([&] {
        Store store;
        taking = RunTag(VidCapTag, store, "ividcap");
    });
    ASSERT_TRUE(WaitFor(Grabbing));
    std::thread second([&] {
        Store store;
        waiting = RunTag(VidCapTag, store, "ividcap");
    });
    // The second request must be waiting before the grab is let go. Otherwise it could find the
    // device free and take a picture of its own, named A.
    ASSERT_TRUE(WaitFor([] { return CaptureWaiters(0) == 1; }));
    Hold(false);
    first.join();
    second.join();
    EXPECT_EQ(taking.output, Img("/cap/device0B.vjpg"));
    EXPECT_EQ(waiting.output, Img("/cap/device0B.vjpg"));

    // A capture that outlasts the wait.
    SetCaptureWaitBound(std::chrono::milliseconds(50));
    Hold(true);
    std::thread third([&] {
        Store store;
        taking = RunTag(VidCapTag, store, "ividcap");
    });
    ASSERT_TRUE(WaitFor(Grabbing));
    Store store;
    EXPECT_EQ(RunTag(VidCapTag, store, "ividcap").result, 0);
    EXPECT_EQ(Error(store), "3010");
    Hold(false);
    third.join();
    // Name A shows that the waiting request earlier took no picture: only one had been written
    // before this.
    EXPECT_EQ(taking.output, Img("/cap/device0A.vjpg"));
}

}  // namespace
}  // namespace vexil::device::test
