#pragma once
#include <cstdlib>
#include <new>

/** Replaces the program's global operator new and delete so that a test can count allocations.
    Use it once per test program, at namespace scope, with the program's two allocation
    functions: ALLOCATE (size) and ALLOCATE_ALIGNED (size, std::align_val_t), each returning
    memory that std::free releases, or throwing std::bad_alloc. */
#define QUILLANE_REPLACE_OPERATOR_NEW(ALLOCATE, ALLOCATE_ALIGNED) \
    void* operator new (std::size_t size)                                    { return ALLOCATE (size); } \
    void* operator new[] (std::size_t size)                                  { return ALLOCATE (size); } \
    void* operator new (std::size_t size, const std::nothrow_t&) noexcept    { try { return ALLOCATE (size); } catch (...) { return nullptr; } } \
    void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept  { try { return ALLOCATE (size); } catch (...) { return nullptr; } } \
    void* operator new (std::size_t size, std::align_val_t a)                { return ALLOCATE_ALIGNED (size, a); } \
    void* operator new[] (std::size_t size, std::align_val_t a)              { return ALLOCATE_ALIGNED (size, a); } \
    void operator delete (void* ptr) noexcept                                { std::free (ptr); } \
    void operator delete[] (void* ptr) noexcept                              { std::free (ptr); } \
    void operator delete (void* ptr, std::size_t) noexcept                   { std::free (ptr); } \
    void operator delete[] (void* ptr, std::size_t) noexcept                 { std::free (ptr); } \
    void operator delete (void* ptr, std::align_val_t) noexcept              { std::free (ptr); } \
    void operator delete[] (void* ptr, std::align_val_t) noexcept            { std::free (ptr); } \
    void operator delete (void* ptr, std::size_t, std::align_val_t) noexcept { std::free (ptr); } \
    void operator delete[] (void* ptr, std::size_t, std::align_val_t) noexcept { std::free (ptr); }
