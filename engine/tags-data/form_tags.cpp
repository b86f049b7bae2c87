// The HTML form tag, rewritten from GET to POST with optional client-side
// validation, and the input placeholder.
#include <string>

#include "engine/core/block.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "platform/text/ascii.h"

namespace vexil::data {

// Turns a GET form into a POST one by building a new tag from a fixed list of attributes, so an
// attribute outside that list is dropped; ACTION=/a alone gives <fOrM METHOD="POST" ACTION="/a" >.
VEXIL_DATA_HANDLER(FormTag) {
    ClearOutput(output);
    Attr method;
    if (!method.Read(text, store, "METHOD", "get")) return 0;
    // The tag goes back with its own text unchanged, before VALIDATE is read, so a form that is
    // already POST gets no validation script.
    if (CurrentSettings()->leaveGet || IsBlock(store, "i_priv_leaveget") ||
        ascii::equalsNoCase(method.view(), "post"))
        return SetOutput(store, output, std::string("<") + (text ? text : "") + ">");
    Attr validate;
    if (!validate.Read(text, store, "VALIDATE", "false")) return 0;
    bool checks = IsTrue(validate.c_str());
    std::string out;
    if (checks) out = block_find(JavascriptStore(), "validate");
    out += "<fOrM METHOD=\"POST\" ";
    static const char* const kFields[][2] = {
        {"ACTION", "ACTION="}, {"ENCTYPE", "ENCTYPE="},   {"TARGET", "TARGET="},
        {"SCRIPT", "SCRIPT="}, {"NAME", "NAME="},         {"ONFOCUS", "onFocus="},
        {"ONLOAD", "onLoad="}, {"ONSUBMIT", "onSubmit="}, {"ONUNLOAD", "onUnload="},
    };
    for (const auto& field : kFields) {
        Attr value;
        if (!value.Read(text, store, field[0], "")) return 0;
        // With validation on, iv(this) replaces the page's own ONSUBMIT and is written even where
        // the tag has none.
        std::string written =
            checks && ascii::equalsNoCase(field[0], "ONSUBMIT") ? "iv(this)" : value.c_str();
        // An empty value counts as absent, so no empty attribute is written.
        if (!written.empty()) out += std::string(field[1]) + "\"" + written + "\" ";
    }
    out += ">";
    return SetOutput(store, output, out);
}

// Writes no output; the tag fails only when reading NAME fails.
VEXIL_DATA_HANDLER(InputTag) {
    ClearOutput(output);
    Attr name;
    return name.Read(text, store, "NAME", "");
}

}  // namespace vexil::data
