#pragma once
// Replaces the program's global allocation functions with ones that count,
// for the tests that prove a hot path never touches the heap. Include it in
// exactly one translation unit of a test program (each tests/*_test.cpp is a
// program of its own): a second would define the operators twice.
//
//   Allocations = 0;
//   Counting = true;
//   ...the hot path...
//   Counting = false;
//   EXPECT_EQ(Allocations.load(), 0);
//
// Thread safety: any thread may allocate; every allocation made while
// Counting is set is counted, whichever thread makes it.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace TestSupport {

inline std::atomic<bool> Counting{false};
inline std::atomic<long> Allocations{0};

inline void* CountedAlloc(std::size_t size, std::size_t align = 0) {
  if (Counting.load(std::memory_order_relaxed)) Allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                              : std::malloc(size);
  return p;
}

// Out of line, so the compiler does not pair an inlined free() with a
// new-expression and warn about a mismatch that is none.
[[gnu::noinline]] inline void Release(void* p) noexcept { std::free(p); }

}  // namespace TestSupport

void* operator new(std::size_t size) {
  if (void* p = TestSupport::CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  if (void* p = TestSupport::CountedAlloc(size, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return TestSupport::CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return TestSupport::CountedAlloc(size); }
void operator delete(void* p) noexcept { TestSupport::Release(p); }
void operator delete[](void* p) noexcept { TestSupport::Release(p); }
void operator delete(void* p, std::size_t) noexcept { TestSupport::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { TestSupport::Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { TestSupport::Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { TestSupport::Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { TestSupport::Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { TestSupport::Release(p); }
