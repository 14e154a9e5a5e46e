// The module shell. Loading creates no effect state: everything begins with
// GLOBAL_SETUP.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  // The effect keeps no per-thread state, so thread notifications would only
  // cost the host time on every thread it starts.
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
