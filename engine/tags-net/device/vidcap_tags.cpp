// Still pictures from up to ten capture devices, written as JPEG files that
// alternate between two names per device so that a page being delivered
// never reads a file being written.
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/block.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/system.h"
#include "engine/core/tag_args.h"
#include "engine/tags-net/device/device_tags.h"
#include "engine/tags-net/image/jpeg_glue.h"
#include "engine/tags-net/io/net_util.h"
#include "platform/capture/capture.h"

namespace vexil::device {
namespace {

// VidCapInit opens the configured devices into g_slots, and VidCapTag answers requests from them.
// The request that gets a slot's lock at once grabs a frame, writes it and records its URL; one
// that finds the lock taken waits and answers with the recorded URL. VidCapClose empties the slots
// and base paths, and VidCapInit starts with it, so set-up can be repeated. Neither takes the slot
// locks, so they must not run while a request is using a device.
constexpr int kDevices = 10;

// A slot serves requests only when it has both a source and a lock. One with a lock alone is a
// device that is not set up.
struct Slot {
    std::unique_ptr<capture::Source> source;
    Semaphore* lock = nullptr;
    // Both under the slot's lock.
    std::string lastUrl;
    // False picks name B for the next picture, true picks A.
    bool toggle = false;
    // Atomic because it changes while another request holds the lock.
    std::atomic<int> waiters{0};
};

Slot g_slots[kDevices];
// Assigned together, and only when both settings are filled. File names beginning with a slash are
// appended to them.
std::string g_basePath, g_baseUrl;
std::atomic<CaptureOpener> g_opener{nullptr};
std::atomic<long long> g_waitBoundMs{10000};

std::unique_ptr<capture::Source> Open(const std::string& path, int width, int height,
                                      capture::OpenError* error, int* systemError) {
    // Loaded once, so the test for null and the call use the same pointer even if the opener is
    // changed in between. Null means the V4L2 device.
    CaptureOpener opener = g_opener.load();
    return opener ? opener(path, width, height, error, systemError)
                  : capture::OpenV4l2(path, width, height, error, systemError);
}

bool WriteFrame(const std::string& path, const capture::Frame& frame) {
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file) return false;
    bool ok;
    if (frame.format == capture::Frame::Format::Jpeg) {
        ok = !frame.bytes.empty() &&
             std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), file) == frame.bytes.size();
    } else {
        // An empty result means that the frame could not be converted, and it counts as a failed
        // write.
        std::vector<unsigned char> rgb = capture::YuyvToRgb(frame);
        ok = !rgb.empty() && RgbToJpeg(file, rgb.data(), frame.width, frame.height, 1, 75);
    }
    // The close comes first in the test so that it happens even when writing failed. Its result
    // matters because buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && ok;
}

// One picture into the slot's next file; the slot's lock is held.
bool Capture(Slot& slot, int device) {
    // For device 2 with toggle false this is "/device2B.vjpg", used for both the path and the URL.
    std::string name = "/device" + std::to_string(device) + (slot.toggle ? "A" : "B") + ".vjpg";
    capture::Frame frame;
    // A failure changes neither lastUrl nor toggle, so the next attempt writes to the same name
    // again and the last good picture keeps its file.
    if (!slot.source->Grab(&frame) || !WriteFrame(g_basePath + name, frame)) return false;
    slot.lastUrl = g_baseUrl + name;
    slot.toggle = !slot.toggle;
    return true;
}

}  // namespace

void SetCaptureOpener(CaptureOpener opener) { g_opener.store(opener); }
void SetCaptureWaitBound(std::chrono::milliseconds bound) { g_waitBoundMs.store(bound.count()); }
int CaptureWaiters(int device) {
    return device >= 0 && device < kDevices ? g_slots[device].waiters.load() : 0;
}

int VidCapInit() {
    VidCapClose();
    BootLog("Initializing Capture", true);
    std::string basePath = Setting(nullptr, SettingId::CaptureBasePath);
    if (basePath.empty()) {
        BootLog("No vidcap basepath", true);
        // Missing settings are not an error to the caller: the result is still 1, and tags then
        // answer 800 because no slot has a source.
        return 1;
    }
    std::string baseUrl = Setting(nullptr, SettingId::CaptureBaseUrl);
    if (baseUrl.empty()) {
        BootLog("No vidcap baseURL", true);
        return 1;
    }
    g_basePath = basePath;
    g_baseUrl = baseUrl;
    BootLog("Setting up Capture", true);
    for (int i = 0; i < kDevices; ++i) {
        Slot& slot = g_slots[i];
        // Made before the path is looked at, so a device without a setting has a lock as well.
        SemCreate(&slot.lock);
        std::string n = std::to_string(i);
        std::string deviceName = "device" + n;
        int width = static_cast<int>(
            DecimalValue(Setting(nullptr, "AVICapture", ("width" + n).c_str(), "0").c_str()));
        int height = static_cast<int>(
            DecimalValue(Setting(nullptr, "AVICapture", ("height" + n).c_str(), "0").c_str()));
        std::string path = Setting(nullptr, "AVICapture", deviceName.c_str());
        // An unset device is passed over, whereas one that fails to open ends the loop.
        if (path.empty()) continue;
        capture::OpenError error = capture::OpenError::None;
        int systemError = 0;
        slot.source = Open(path, width, height, &error, &systemError);
        if (!slot.source) {
            BootLog(error == capture::OpenError::Open ? ("wind bad " + std::to_string(systemError)).c_str()
                                                      : "connect bad",
                    true);
            BootLog(("Could not create or initialize specified capture window - " + deviceName).c_str(),
                    true);
            // Later devices are not set up, but their locks exist.
            for (int j = i + 1; j < kDevices; ++j) SemCreate(&g_slots[j].lock);
            break;
        }
    }
    return 1;
}

int VidCapClose() {
    for (Slot& slot : g_slots) {
        slot.source.reset();
        slot.lastUrl.clear();
        slot.toggle = false;
        if (slot.lock) SemClose(&slot.lock);
        // A null lock lets VidCapClose run again, or before any VidCapInit, without closing a
        // semaphore twice.
        slot.lock = nullptr;
    }
    g_basePath.clear();
    g_baseUrl.clear();
    return 1;
}

VEXIL_DEVICE_HANDLER(VidCapTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    ClearOutput(output);
    std::string width, height, device, extra;
    if (!net::Attribute(text, store, "WIDTH", &width, "160") ||
        !net::Attribute(text, store, "HEIGHT", &height, "120") ||
        !net::Attribute(text, store, "DEVICE", &device, "0") ||
        !net::Attribute(text, store, "IMGEXTRA", &extra))
        return 0;
    // The defaults stand in for attributes left out; one that is given but empty ends here.
    if (width.empty() || height.empty() || device.empty()) return Fail(store, 710);
    long n = DecimalValue(device.c_str());
    // The range is tested first, because n indexes g_slots in the tests that follow.
    if (n < 0 || n >= kDevices || !g_slots[n].source || !g_slots[n].lock) return Fail(store, 800);
    Slot& slot = g_slots[n];
    WaitOutcome outcome = WaitOutcome::Failed;
    std::string url;
    // A wait of 0 only tries the lock, which tells the request that takes the picture from those
    // that wait for it.
    if (SemWait(&slot.lock, 0, &outcome) && outcome == WaitOutcome::Signalled) {
        bool captured = Capture(slot, static_cast<int>(n));
        // Copied while the lock is held, since the next capture may replace it. The release comes
        // before the failure return so that the device does not stay locked.
        url = slot.lastUrl;
        SemRelease(&slot.lock);
        if (!captured) return Fail(store, 3030);
    } else {
        // Another request is taking a picture: show that one when it is done.
        ++slot.waiters;
        bool taken = SemWait(&slot.lock, static_cast<unsigned long>(g_waitBoundMs.load()), &outcome) &&
                     outcome == WaitOutcome::Signalled;
        --slot.waiters;
        // The lock was not obtained, so there is nothing to release on this way out.
        if (!taken) return Fail(store, 3010);
        url = slot.lastUrl;
        SemRelease(&slot.lock);
    }
    // With the defaults and no IMGEXTRA this ends in "width=160 height=120 >", the blank before
    // the bracket included.
    std::string element = "<img src=\"" + url + "\" width=" + width + " height=" + height + " " + extra + ">";
    return BufSet(store, output, element.c_str());
}

}  // namespace vexil::device
