#include "nn/gpu/opencl/entry_table.h"

#include <dlfcn.h>

#include <array>
#include <iterator>
#include <new>

namespace zeltora::nn::gpu {
namespace {

#define ZELTORA_CL_NAME(name, ...) #name,
constexpr const char* kEntryNames[] = {ZELTORA_CL_ENTRIES(ZELTORA_CL_NAME)};
#undef ZELTORA_CL_NAME

constexpr int kOpenFlags = RTLD_NOW | RTLD_GLOBAL;
constexpr const char* kOpenClLibrary = "libOpenCL.so";
// Android lets an application reach a vendor's libraries only through this one.
constexpr const char* kSupportLibrary = "libvndksupport.so";

struct OclEntryTable {
  std::array<void*, std::size(kEntryNames)> entries{};
  void* (*load_vendor_library)(const char*, int) = nullptr;
  int (*unload_vendor_library)(void*) = nullptr;
  void* support = nullptr;
  void* opencl = nullptr;
};

OclEntryTable* g_table = nullptr;

template <class Function>
bool Resolve(void* library, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(dlsym(library, name));
  return function != nullptr;
}

void* OpenOpenCl(OclEntryTable& table) {
  table.support = dlopen(kSupportLibrary, kOpenFlags);
  if (!table.support) return dlopen(kOpenClLibrary, kOpenFlags);
  const bool complete = Resolve(table.support, "android_load_sphal_library", table.load_vendor_library) &&
                        Resolve(table.support, "android_unload_sphal_library", table.unload_vendor_library);
  return complete ? table.load_vendor_library(kOpenClLibrary, kOpenFlags) : nullptr;
}

// One more reference to the library, never given up: unmapped, it would take its statics with it, and a
// load that mapped it anew would make statics whose exit handlers run before the exit gate's.
void KeepMapped(OclEntryTable& table) {
  static bool kept = false;
  if (kept) return;
  kept = table.support ? table.load_vendor_library(kOpenClLibrary, kOpenFlags) != nullptr
                       : dlopen(kOpenClLibrary, kOpenFlags) != nullptr;
}

void Close(void* library) {
  if (library && dlclose(library) != 0) dlerror();
}

}  // namespace

// The load counts as a call inside the library: the statics that it makes are what an exit must not
// destroy under it.
bool OclEntryTable_Load() {
  if (g_table) return true;
  const GatedCall load(kOclLoadPass);
  if (!load.admitted()) return false;
  g_table = new OclEntryTable;
  g_table->opencl = OpenOpenCl(*g_table);
  if (!g_table->opencl) {
    dlerror();
    return false;
  }
  KeepMapped(*g_table);
  for (size_t i = 0; i < std::size(kEntryNames); ++i)
    g_table->entries[i] = dlsym(g_table->opencl, kEntryNames[i]);
  return true;
}

bool OclEntryTable_Unload() {
  if (!g_table) return true;
  if (g_table->opencl && g_table->support) {
    g_table->unload_vendor_library(g_table->opencl);
  } else {
    Close(g_table->opencl);
  }
  Close(g_table->support);
  delete g_table;
  g_table = nullptr;
  return true;
}

void* OclEntryTable_Find(OclEntry entry) {
  return g_table ? g_table->entries[static_cast<size_t>(entry)] : nullptr;
}

}  // namespace zeltora::nn::gpu
