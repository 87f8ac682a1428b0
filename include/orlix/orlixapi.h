#pragma once

// Marks what libOrlixService.so exports; everything else in it is hidden.
#define ORLIX_API __attribute__((visibility("default")))
