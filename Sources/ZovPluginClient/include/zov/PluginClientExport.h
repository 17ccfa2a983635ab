#pragma once

// Marks what the host library exports: its installed interface. Everything else in it is hidden.
#define ZOV_PLUGIN_CLIENT_EXPORT __attribute__((visibility("default")))
