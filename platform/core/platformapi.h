#pragma once

// Marks what libOrlixPlatform.so exports; everything else in it is hidden.
#define ORLIX_PLATFORM_API __attribute__((visibility("default")))
