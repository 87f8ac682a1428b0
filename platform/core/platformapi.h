#pragma once

// Marks what libOrlixPlatform.so exports; everything else in it is hidden.
#define ORLIX_PLATFORM_API __attribute__((visibility("default")))

// Marks the few internals that libOrlixPlatformTesting.so reaches; the platform exports them under
// the version ORLIXPLATFORM_PRIVATE, which is no interface for programs.
#define ORLIX_PLATFORM_PRIVATE __attribute__((visibility("default")))
