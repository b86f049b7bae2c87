// The device tags: fax, pager, serial ports, the inert OLE and DDE tags,
// video capture, joystick and beep; their installation, the engine-start and
// unload steps, and the hooks through which tests stand in for devices.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "engine/core/setting_rows.h"
#include "engine/core/vexil.h"
#include "platform/capture/capture.h"
#include "platform/joystick/joystick.h"

namespace vexil::device {

#define VEXIL_DEVICE_HANDLER(name)                                                                       \
    int name(const char* text, Block* store, char** output, const char* page, std::size_t* pagePosition, \
             std::size_t* outputPosition)

VEXIL_DEVICE_HANDLER(FaxTag);
VEXIL_DEVICE_HANDLER(PagerTag);
VEXIL_DEVICE_HANDLER(PortTag);
VEXIL_DEVICE_HANDLER(PortActionTag);
VEXIL_DEVICE_HANDLER(PortCloseTag);
VEXIL_DEVICE_HANDLER(OleTag);
VEXIL_DEVICE_HANDLER(OleCloseTag);
VEXIL_DEVICE_HANDLER(OleGetTag);
VEXIL_DEVICE_HANDLER(OleSetTag);
VEXIL_DEVICE_HANDLER(OleDoTag);
VEXIL_DEVICE_HANDLER(VidCapTag);
VEXIL_DEVICE_HANDLER(JoyTag);
VEXIL_DEVICE_HANDLER(BeepTag);

// Puts the handlers into their tags and the port closer into the store; at
// engine start, after the tag table is set up.
void RegisterDeviceTags();

// No object system exists to start or stop; kept as the start and unload steps.
int OleInit();
int OleUninit();
// Opens the capture devices the AVICapture settings name; closes them.
int VidCapInit();
int VidCapClose();

// A setting's text (subkey empty: the settings key itself), or the default.
std::string Setting(Block* store, const char* subkey, const char* name, const char* defaultText = "");
std::string Setting(Block* store, SettingId id);

// Test hooks.
// How long a read up to a terminator waits for the next byte (30 s).
void SetPortReadBound(std::chrono::milliseconds bound);
using CaptureOpener = std::unique_ptr<capture::Source> (*)(const std::string& path, int width, int height,
                                                           capture::OpenError* error, int* systemError);
// null: V4L2.
void SetCaptureOpener(CaptureOpener opener);
// How long a request waits for a device another request captures from (10 s).
void SetCaptureWaitBound(std::chrono::milliseconds bound);
// Requests waiting for the device's lock.
int CaptureWaiters(int device);
using JoystickReader = bool (*)(const std::string& path, joystick::State* state);
// null: evdev.
void SetJoystickReader(JoystickReader reader);
// The console whose speaker ibeep sounds (/dev/console).
void SetSpeakerDevice(const std::string& path);

}  // namespace vexil::device
