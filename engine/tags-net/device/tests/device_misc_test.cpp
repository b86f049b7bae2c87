/*
 * Runs device tags through RunTag on a local Store and checks the result, the output and the code
 * left in i_error. The joystick test feeds JoyTag from a fake reader through two globals, g_state
 * going in and g_asked coming out. The beep test points the speaker at /dev/null instead. The
 * reader and the speaker device outlive a single test, so each of those tests sets them again at
 * its end.
 */
#include <thread>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/device/tests/device_support.h"

namespace vexil::device::test {
namespace {

using Misc = DeviceTest;

TEST_F(Misc, OleMakesNoObjectAndHoldsNoLock) {
    Store store;
    TagRun made = RunTag(OleTag, store, "iOLE ALIAS=w PROGID=Sample.Application");
    EXPECT_EQ(made.result, 0);
    EXPECT_EQ(Error(store), "4800");
    EXPECT_FALSE(IsBlock(store, "w"));
    // Nothing was taken, so another request's iOLE answers at once.
    std::thread([] {
        Store other;
        EXPECT_EQ(RunTag(OleTag, other, "iOLE ALIAS=w PROGID=Sample.Application").result, 0);
        EXPECT_EQ(Error(other), "4800");
    }).join();
    // No alias w exists at this point, so a tag with its attributes complete ends in 750. One that
    // lacks an attribute ends in 710 even where its alias is unknown too, so the missing attribute
    // is reported first.
    struct Case {
        TagHandler handler;
        const char* tag;
        const char* error;
    } const cases[] = {
        {OleTag, "iOLE ALIAS=w", "710"},
        {OleTag, "iOLE PROGID=x", "710"},
        {OleCloseTag, "/iOLE ALIAS=w", "750"},
        {OleCloseTag, "/iOLE", "710"},
        {OleGetTag, "iOLEGET ALIAS=w PROPERTY=Name", "750"},
        {OleGetTag, "iOLEGET ALIAS=w", "710"},
        {OleSetTag, "iOLESET ALIAS=w Visible=1", "750"},
        {OleSetTag, "iOLESET ALIAS=w", "710"},
        {OleDoTag, "iOLEDO ALIAS=w METHOD=Quit", "750"},
        {OleDoTag, "iOLEDO ALIAS=w", "710"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunTag(c.handler, store, c.tag).result, 0) << c.tag;
        EXPECT_EQ(Error(store), c.error) << c.tag;
    }
}

TEST_F(Misc, InertTagsWriteNothing) {
    Store store;
    char* out = nullptr;
    ASSERT_EQ(
        ResolveVexil(store,
                     "<idde><iddepoke x=1><iddeget><iddeexec></idde><iPrinter><iO><iwavein><iwaveout>"
                     "<iCrystal><iOGL><iOGLColor><iOGLVertex><iOGLShape></iOGLShape><iOGLShadeModel></iOGL>"
                     "<icredits><ivorn><ikep>[<b>x</b>]",
                     &out),
        1);
    // The device tags leave no text behind, while the ordinary b element passes through unchanged.
    EXPECT_STREQ(out, "[<b>x</b>]");
    MemFree(out);
}

// Joystick nodes the test describes, recorded as they are asked for.
joystick::State g_state;
std::string g_asked;
bool FakeJoystick(const std::string& path, joystick::State* state) {
    g_asked = path;
    // Another path counts as no joystick, and the caller's state stays as it was.
    if (path != "/fake/js") return false;
    *state = g_state;
    return true;
}

TEST_F(Misc, JoystickAxesButtonsAndNone) {
    Store store;
    // No reader or Joystick1 setting is in place yet, so this is the answer without a joystick.
    EXPECT_EQ(RunTag(JoyTag, store, "ijoy").output, "-1");
    SetJoystickReader(FakeJoystick);
    Set("", "Joystick1", "/fake/js");
    Set("", "Joystick2", "/fake/other");
    g_state = joystick::State{};
    // 32767 lies just under the middle of 0 to 65535, and the cases expect 4999 for it.
    g_state.x = {32767, 0, 65535, true};
    // All three numbers are equal, which leaves no range to scale over, so DATA=Y must give -1.
    g_state.y = {7, 7, 7, true};
    // With the value 2, DATA=2 reads 2 while DATA=1 and DATA=4 read 0.
    g_state.buttons = 2;
    struct Case {
        const char* tag;
        const char* output;
    } const cases[] = {
        {"ijoy", "4999"},         {"ijoy DATA=x", "4999"}, {"ijoy DATA=2", "2"},  {"ijoy DATA=1", "0"},
        {"ijoy DATA=4", "0"},     {"ijoy DATA=Y", "-1"},   {"ijoy DATA=z", "-1"}, {"ijoy DATA=q", "-1"},
        {"ijoy DATA=\"\"", "-1"}, {"ijoy DEVICE=2", "-1"},
    };
    for (const Case& c : cases) {
        TagRun run = RunTag(JoyTag, store, c.tag);
        EXPECT_EQ(run.result, 1) << c.tag;
        EXPECT_EQ(run.output, c.output) << c.tag;
    }
    // The last case asks for DEVICE=2, so the path recorded last is Joystick2's. A case added
    // after it would change this.
    EXPECT_EQ(g_asked, "/fake/other");
    SetJoystickReader(nullptr);
}

TEST_F(Misc, BeepWithoutASpeakerOnlyWaits) {
    SetSpeakerDevice("/dev/null");
    Store store;
    for (const char* tag : {"ibeep LEN=1", "ibeep PITCH=0 LEN=1", "ibeep LEN=-5"}) {
        TagRun run = RunTag(BeepTag, store, tag);
        EXPECT_EQ(run.result, 1) << tag;
        EXPECT_EQ(run.output, "") << tag;
    }
    // The longest tone ends with the request's time.
    {
        // The limit holds for this block alone; without it the huge LEN would decide how long the
        // test runs.
        vexil::test::ScopedSettings second([](EngineSettings& s) { s.requestSeconds = 1; });
        RequestBudget budget;
        EXPECT_EQ(RunTag(BeepTag, store, "ibeep LEN=2147483647").result, 1);
    }
    SetSpeakerDevice("/dev/console");
}

}  // namespace
}  // namespace vexil::device::test
