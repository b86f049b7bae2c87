/*
 * Defines the one shared hook table; its slots start null.
 */
#include "server/http/extension_points.h"

ExtensionPoints g_extension_points;
