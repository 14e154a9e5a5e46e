// Lets the bundle's Linux binary, linked on Debian 12 (glibc 2.36), load on
// glibc 2.28 (RHEL/Rocky/Alma 8, the VFX Reference Platform's floor). The
// static C++ runtime, compiled against glibc 2.36, refers to three symbols
// under versions that 2.28 lacks: pthread_once and __pthread_key_create at
// GLIBC_2.34 (when libpthread moved into libc) and __libc_single_threaded
// (GLIBC_2.32). These definitions take those references at link time and stay
// inside the binary (the export list keeps them local): the two functions
// forward to the same functions under their first version, which every glibc
// since 2.2.5 has (in libpthread before 2.34, which is why the binary also
// needs libpthread.so.0), and the flag always says "maybe threaded", which
// only makes the runtime take its atomic paths, right in any process.
// Built into the shipped Linux binary alone (ofx/CMakeLists.txt).
extern "C" {

int fendri_pthread_once_first(int* once, void (*init)());
int fendri_pthread_key_create_first(unsigned int* key, void (*destroy)(void*));
__asm__(".symver fendri_pthread_once_first, pthread_once@GLIBC_2.2.5");
__asm__(".symver fendri_pthread_key_create_first, __pthread_key_create@GLIBC_2.2.5");

// glibc's pthread_once_t is int and pthread_key_t unsigned int on every Linux
// target; <pthread.h> is left out so that its declarations cannot clash.
int pthread_once(int* once, void (*init)()) { return fendri_pthread_once_first(once, init); }

int __pthread_key_create(unsigned int* key, void (*destroy)(void*)) {
  return fendri_pthread_key_create_first(key, destroy);
}

char __libc_single_threaded = 0;
}
