/*
 * Gives the data tags one way to set output, check memory and read attribute values. A tag that
 * builds a long text asks TextMayGrow first, then hands the finished bytes to SetOutput, which
 * replaces earlier output.
 */
#include "engine/tags-data/common.h"

#include <cstring>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "platform/text/ascii.h"

namespace vexil::data {

int SetOutput(Block* store, char** output, std::string_view text) {
    ClearOutput(output);
    return BufSetBytes(store, output, text.data(), text.size());
}

bool TextMayGrow(Block* store, std::size_t size) {
    // The comparison is strict: a text exactly as large as the memory left is refused.
    if (size < RequestMemoryLeft()) return true;
    SetError(store, 110);
    return false;
}

const char* ColNumbersDefault() { return SettingsNow()->colNumbers ? "1" : "0"; }

long Number(const char* text) { return DecimalValue(text); }

bool IsTrue(const char* text) { return IsTrueSetting(text) != 0; }

bool PlainWordValue(std::string_view value) {
    // At most 47 characters pass; an empty value passes too.
    if (value.size() >= 48) return false;
    for (char c : value)
        if (!ascii::isAlnum(c) && c != '.' && c != '-' && c != '+' && c != '_') return false;
    return true;
}

std::string OneLine(std::string_view text) {
    std::string line;
    for (char c : text)
        if (c != '\r' && c != '\n') line += c;
    return line;
}

std::string_view PostBody(Block* store) { return block_data(store, "i_priv_post"); }

}  // namespace vexil::data
