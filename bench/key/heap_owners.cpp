// The replaced allocation functions forward to glibc's own (__libc_*). Tracked blocks are kept in
// an open-addressed table keyed by address (deleted slots are tombstones), outside malloc; its
// lock is taken only while tracking. A thread already inside the tracker (the stack walk and
// dladdr may allocate) allocates untracked.
#include "bench/key/heap_owners.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers bring their own malloc, so the replacements below are left out and Start returns
// false.
#define HEAP_OWNERS_UNAVAILABLE 1
#endif

namespace heap_owners {
namespace {

// Real blocks are aligned, so no address collides with the markers 0 and 1.
struct Slot {
  uintptr_t p;  // 0 empty, 1 deleted
  size_t bytes;
  int owner;
};

// A power of two, so that masking with kSlots - 1 wraps a probe around the table.
constexpr size_t kSlots = size_t{1} << 22;
std::atomic<bool> g_on{false};
Slot* g_table = nullptr;
std::mutex g_mx;
const char* g_module = "";
// Bytes per Owner, guarded by g_mx. Each owner peaks on its own, so the peaks need not belong to
// the same moment.
double g_live[3] = {0.0, 0.0, 0.0};
double g_peak[3] = {0.0, 0.0, 0.0};
thread_local bool t_inside = false;

// These frames are passed over so that a block from operator new counts for the code that called
// it.
bool Runtime(const char* f) { return std::strstr(f, "libc.so") || std::strstr(f, "libstdc++"); }

int Classify(const char* f) {
  if (std::strcmp(f, g_module) == 0) return kModule;
  static const char* const host[] = {"ld-linux", "libbenchmark", "libpng", "libz.so"};
  for (const char* h : host)
    if (std::strstr(f, h)) return kHost;
  // The executable's own name is the first entry dladdr reports without a directory of a library.
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&Classify), &self) && self.dli_fname &&
      std::strcmp(f, self.dli_fname) == 0)
    return kHost;
  return kDriver;
}

// The innermost frame that resolves to something other than the C or C++ runtime decides; kHost if
// none of the 16 does.
int OwnerOfCaller() {
  void* frames[16];
  const int n = backtrace(frames, 16);
  for (int i = 2; i < n; ++i) {  // 0 and 1: this file
    Dl_info info{};
    if (!dladdr(frames[i], &info) || info.dli_fname == nullptr || Runtime(info.dli_fname)) continue;
    return Classify(info.dli_fname);
  }
  return kHost;
}

// Drops the four low bits, which 16-byte alignment leaves zero, then keeps the top 64 - 42 = 22
// bits of the product. The shift must change together with kSlots.
size_t Hash(uintptr_t p) { return ((p >> 4) * 0x9E3779B97F4A7C15ull) >> 42; }

void Note(void* p, size_t bytes) {
  if (p == nullptr || !g_on.load(std::memory_order_relaxed) || t_inside) return;
  t_inside = true;
  const int owner = OwnerOfCaller();
  {
    std::lock_guard<std::mutex> lock(g_mx);
    const uintptr_t key = reinterpret_cast<uintptr_t>(p);
    for (size_t k = 0, h = Hash(key); k < kSlots; ++k) {
      Slot& s = g_table[(h + k) & (kSlots - 1)];
      // Takes the first empty or deleted slot. If the table is full the loop ends and the block
      // goes uncounted.
      if (s.p > 1) continue;
      s = Slot{key, bytes, owner};
      g_live[owner] += static_cast<double>(bytes);
      if (g_live[owner] > g_peak[owner]) g_peak[owner] = g_live[owner];
      break;
    }
  }
  t_inside = false;
}

void Forget(void* p) {
  if (p == nullptr || !g_on.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(g_mx);
  const uintptr_t key = reinterpret_cast<uintptr_t>(p);
  for (size_t k = 0, h = Hash(key); k < kSlots; ++k) {
    Slot& s = g_table[(h + k) & (kSlots - 1)];
    // An empty slot ends the probe chain: the block was never tracked, for instance because it
    // predates Start.
    if (s.p == 0) return;
    if (s.p != key) continue;
    g_live[s.owner] -= static_cast<double>(s.bytes);
    // Writing 0 here would cut the chain: with A at h and B at h+1, both hashing to h, freeing A
    // would hide B from a later Forget.
    s.p = 1;
    return;
  }
}

}  // namespace

bool Start(const char* modulePath) {
#ifdef HEAP_OWNERS_UNAVAILABLE
  (void)modulePath;
  return false;
#else
  void* table = mmap(nullptr, kSlots * sizeof(Slot), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (table == MAP_FAILED) return false;
  g_module = modulePath;
  g_table = static_cast<Slot*>(table);
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder now, not inside a tracked allocation
  // Comes last, since Note and Forget use g_table as soon as they see the flag. The fresh
  // anonymous mapping is zero-filled, so every slot starts empty.
  g_on.store(true);
  return true;
#endif
}

const void* TableAddress() { return g_table; }

Held HeldBy(Owner owner) {
  std::lock_guard<std::mutex> lock(g_mx);
  return Held{g_live[owner] / 1e6, g_peak[owner] / 1e6};
}

}  // namespace heap_owners

#ifndef HEAP_OWNERS_UNAVAILABLE
extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  heap_owners::Note(p, n);
  return p;
}
void free(void* p) {
  // Must precede the real free: once released, the address may go to another thread, whose new
  // entry would then be removed instead.
  heap_owners::Forget(p);
  __libc_free(p);
}
void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  // The product cannot have overflowed when p is non-null, because calloc fails in that case and
  // Note ignores null.
  heap_owners::Note(p, count * size);
  return p;
}
void* realloc(void* old, size_t n) {
  heap_owners::Forget(old);
  void* p = __libc_realloc(old, n);
  heap_owners::Note(p, n);
  return p;
}
void* memalign(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  heap_owners::Note(p, n);
  return p;
}
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  // Reports failure through the return value, as POSIX requires, and leaves *out untouched.
  if (p == nullptr) return ENOMEM;
  heap_owners::Note(p, n);
  *out = p;
  return 0;
}
}
#endif
