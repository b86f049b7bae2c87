// What the CyberCash and PCAuth paths share: the settling of host, port and
// secret from the engine-wide settings, the store's settings and the tag.
#pragma once

#include <string>

#include "engine/tags-net/pay/payment.h"

namespace vexil::net {

using ContextReader = char* (*)(const char* context, const char* valueName, char (&buffer)[1024]);

// Fills host, port and secret of the payment: engine-wide values, replaced by
// non-empty values of the store's subkey, replaced by non-empty attributes.
// False when a settled value is longer than 255 characters.
bool SettleEndpoint(CardPayment& payment, ContextReader reader);

}  // namespace vexil::net
