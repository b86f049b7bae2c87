/*
 * Strips card fields down to permitted characters, looks for forbidden ones, and fills a payment's
 * blank host, port and secret. Each blank takes the store's setting when that is non-empty,
 * otherwise the engine-wide one. The length check runs last, so it also covers values that came
 * with the tag.
 */
#include "engine/tags-net/pay/payment_util.h"

#include <string.h>

#include <cstring>

#include "engine/core/settings.h"
#include "engine/tags-net/io/net_util.h"

namespace vexil::net {

std::string KeepOnly(const std::string& text, const char* keep) {
    std::string kept;
    // strchr also finds the terminator of keep, so a NUL byte is ruled out first or it would be
    // kept.
    for (char c : TrimBlanks(text))
        if (c != '\0' && std::strchr(keep, c)) kept.push_back(c);
    return kept;
}

bool HoldsAny(const std::string& text, const char* bytes) {
    return text.find_first_of(bytes) != std::string::npos;
}

bool SettleEndpoint(CardPayment& payment, ContextReader reader) {
    // Held until the function returns, because engineWide below refers to strings inside these
    // settings.
    auto settings = CurrentSettings();
    struct Value {
        const char* name;
        const std::string& engineWide;
        std::string& given;
    } values[] = {
        {"CreditHost", settings->creditHost, payment.host},
        {"CreditPort", settings->creditPort, payment.port},
        {"CreditSecret", settings->creditSecret, payment.secret},
    };
    for (Value& value : values) {
        if (!value.given.empty()) continue;
        ContextSettingBuffer buffer;
        // Copied into a string before the buffer is wiped, since the reader may hand back a
        // pointer into it.
        std::string perStore =
            payment.storeName.empty() ? "" : reader(payment.storeName.c_str(), value.name, buffer);
        ::explicit_bzero(buffer, sizeof buffer);
        value.given = perStore.empty() ? value.engineWide : perStore;
    }
    for (const Value& value : values)
        if (value.given.size() > 255) return false;
    return true;
}

}  // namespace vexil::net
