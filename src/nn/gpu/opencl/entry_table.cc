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

// Whether the library is in the process already, so that its statics exist and their exit handlers are
// registered. One that the support library loads is not known here, and counts as new.
bool IsMapped(const char* name) {
  void* library = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (!library) {
    dlerror();
    return false;
  }
  dlclose(library);
  return true;
}

void Close(void* library) {
  if (library && dlclose(library) != 0) dlerror();
}

}  // namespace

bool OclEntryTable_Load() {
  if (g_table) return true;
  g_table = new OclEntryTable;
  const bool mapped = IsMapped(kOpenClLibrary);
  g_table->opencl = OpenOpenCl(*g_table);
  if (!g_table->opencl) {
    dlerror();
    return false;
  }
  if (!mapped) ExitGate_LibraryLoaded();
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
