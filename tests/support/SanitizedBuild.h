#pragma once
// QUILLANE_SANITIZED is 1 in a build under AddressSanitizer or ThreadSanitizer (gcc or clang),
// which runs the plug-in's code several times slower and replaces the allocator.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define QUILLANE_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define QUILLANE_SANITIZED 1
 #endif
#endif

#ifndef QUILLANE_SANITIZED
 #define QUILLANE_SANITIZED 0
#endif
