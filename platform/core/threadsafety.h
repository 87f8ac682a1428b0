#pragma once

// Clang's thread-safety attributes, for its -Wthread-safety check: a lock type is a capability,
// a field names the lock that guards it, a function the locks it takes, gives back or needs held.
// Empty for any other compiler. Prefixed, since programs include this through the platform's
// headers and may have macros of the plain names of their own.

#if defined(__clang__)
#define ORLIX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ORLIX_THREAD_ATTRIBUTE(x)
#endif

#define ORLIX_CAPABILITY(x) ORLIX_THREAD_ATTRIBUTE(capability(x))
#define ORLIX_SCOPED_CAPABILITY ORLIX_THREAD_ATTRIBUTE(scoped_lockable)
#define ORLIX_GUARDED_BY(x) ORLIX_THREAD_ATTRIBUTE(guarded_by(x))
#define ORLIX_PT_GUARDED_BY(x) ORLIX_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ORLIX_ACQUIRED_AFTER(...) ORLIX_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define ORLIX_REQUIRES(...) ORLIX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ORLIX_ACQUIRE(...) ORLIX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ORLIX_RELEASE(...) ORLIX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ORLIX_TRY_ACQUIRE(...) ORLIX_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define ORLIX_EXCLUDES(...) ORLIX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ORLIX_RETURN_CAPABILITY(x) ORLIX_THREAD_ATTRIBUTE(lock_returned(x))
// A function that checks (in a debug build) that the calling thread holds a lock; the check takes
// it as held after the call.
#define ORLIX_ASSERT_CAPABILITY(x) ORLIX_THREAD_ATTRIBUTE(assert_capability(x))
// For a function that the check cannot follow (a lock's own implementation, a lock taken in one
// function and left in another); each use says why beside it.
#define ORLIX_NO_THREAD_SAFETY_ANALYSIS ORLIX_THREAD_ATTRIBUTE(no_thread_safety_analysis)
