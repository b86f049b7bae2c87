/*
 * Connects tag names to the device handlers, gives the accepted but inert tags an empty handler,
 * and registers the closer for serial ports.
 */
#include "engine/core/tags.h"
#include "engine/tags-net/device/device_tags.h"

namespace vexil::device {

void RegisterPortCloser();

void RegisterDeviceTags() {
    // A closing tag is a row of its own. "/iFax" does nothing, because FaxTag takes the body
    // itself, while "/iPort" is what closes a port.
    struct Row {
        const char* name;
        TagHandler handler;
    } const rows[] = {
        {"iFax", FaxTag},
        {"/iFax", EmptyTagHandler},
        {"iPager", PagerTag},
        {"iPort", PortTag},
        {"iPortAction", PortActionTag},
        {"/iPort", PortCloseTag},
        {"iOLE", OleTag},
        {"/iOLE", OleCloseTag},
        {"iOLEGET", OleGetTag},
        {"iOLESET", OleSetTag},
        {"iOLEDO", OleDoTag},
        {"ividcap", VidCapTag},
        {"ijoy", JoyTag},
        {"ibeep", BeepTag},
    };
    for (const Row& row : rows) RegisterHandler(row.name, row.handler);
    // Registered so that pages using them run, and write nothing.
    for (const char* name : {"iPrinter",  "iO",         "idde",           "iddepoke",  "iddeget",
                             "iddeexec",  "/idde",      "iwavein",        "iwaveout",  "iCrystal",
                             "iOGL",      "/iOGL",      "iOGLShadeModel", "iOGLShape", "/iOGLShape",
                             "iOGLColor", "iOGLVertex", "icredits",       "ivorn",     "ikep"})
        RegisterHandler(name, EmptyTagHandler);
    // Without this, a port whose page never reaches "/iPort" would have no closer to delete it.
    RegisterPortCloser();
}

}  // namespace vexil::device
