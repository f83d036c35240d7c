// Test-only shim, preloaded into zelt-cli: counts the allocations made from the entry of main
// on and refuses the one numbered by ZELT_REFUSE_ALLOCATION (1 is the first; 0 refuses none and
// only counts). What happened goes to the file named by ZELT_ALLOCATION_REPORT, one line each:
//   refused <N>                 when the Nth allocation was refused
//   marks <sign> <connect>      the count at the first HMAC (by either of OpenSSL's two
//                               interfaces) and at the first connect
//   allocations <total>         at a normal exit
//   signal <number> <object> <symbol>   when the process dies by a signal, where it stood
// so that a test can check that the refusal it asked for really happened, find the window in
// which the request is signed, and tell a crash in a library from one in the program.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <ucontext.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

typedef int (*MainFunction)(int, char**, char**);
typedef int (*StartFunction)(MainFunction, int, char**, void (*)(void), void (*)(void),
                             void (*)(void), void*);
typedef void* (*HmacFunction)(const void*, const void*, int, const unsigned char*, size_t,
                              unsigned char*, unsigned int*);
typedef int (*MacInitFunction)(void*, const unsigned char*, size_t, const void*);
typedef int (*ConnectFunction)(int, __CONST_SOCKADDR_ARG, socklen_t);

static MainFunction realMain;
static HmacFunction realHmac;
static MacInitFunction realMacInit;
static ConnectFunction realConnect;
static int counting;
static unsigned long counted;
static unsigned long refuseAt;
static unsigned long signMark;
static unsigned long connectMark;
static int report = -1;

// dlsym gives an object pointer; POSIX lets it be read as the function pointer it is.
static void findNext(void* function, const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  memcpy(function, &found, sizeof found);
}

static void reportLine(const char* line) {
  if (report >= 0 && write(report, line, strlen(line)) < 0) _exit(99);
}

// Every allocation entry point counts once; the numbered one fails as a refused one does.
static int refuseThis(void) {
  if (!counting) return 0;
  ++counted;
  if (counted != refuseAt) return 0;
  char line[64];
  snprintf(line, sizeof line, "refused %lu\n", counted);
  reportLine(line);
  return 1;
}

void* malloc(size_t size) { return refuseThis() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) {
  return refuseThis() ? NULL : __libc_calloc(count, size);
}
void* realloc(void* old, size_t size) { return refuseThis() ? NULL : __libc_realloc(old, size); }
void* memalign(size_t alignment, size_t size) {
  return refuseThis() ? NULL : __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* block = memalign(alignment, size);
  if (block == NULL) return 12;  // ENOMEM
  *out = block;
  return 0;
}

void* HMAC(const void* digest, const void* key, int keyLength, const unsigned char* data,
           size_t length, unsigned char* mac, unsigned int* macLength) {
  if (signMark == 0) signMark = counted + 1;
  return realHmac(digest, key, keyLength, data, length, mac, macLength);
}

int EVP_MAC_init(void* context, const unsigned char* key, size_t keyLength, const void* params) {
  if (signMark == 0) signMark = counted + 1;
  return realMacInit(context, key, keyLength, params);
}

int connect(int socket, __CONST_SOCKADDR_ARG address, socklen_t length) {
  if (connectMark == 0) connectMark = counted + 1;
  return realConnect(socket, address, length);
}

static void onFatalSignal(int number, siginfo_t* info, void* context) {
  (void)info;
  const ucontext_t* state = context;
  void* at = (void*)state->uc_mcontext.gregs[REG_RIP];
  Dl_info where;
  memset(&where, 0, sizeof where);
  dladdr(at, &where);
  char line[512];
  snprintf(line, sizeof line, "signal %d %s %s\n", number,
           where.dli_fname ? where.dli_fname : "?", where.dli_sname ? where.dli_sname : "?");
  reportLine(line);
  // The handler was reset: the fault repeats and ends the process by the signal.
}

static void reportEnd(void) {
  char line[128];
  snprintf(line, sizeof line, "marks %lu %lu\nallocations %lu\n", signMark, connectMark, counted);
  reportLine(line);
}

static int countedMain(int argc, char** argv, char** environment) {
  const char* path = getenv("ZELT_ALLOCATION_REPORT");
  if (path != NULL) report = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const char* number = getenv("ZELT_REFUSE_ALLOCATION");
  refuseAt = number != NULL ? strtoul(number, NULL, 10) : 0;
  findNext(&realHmac, "HMAC");
  findNext(&realMacInit, "EVP_MAC_init");
  findNext(&realConnect, "connect");
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  for (int fatal = 0; fatal < 5; ++fatal) {
    const int signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
    sigaction(signals[fatal], &action, NULL);
  }
  atexit(reportEnd);
  counting = 1;
  return realMain(argc, argv, environment);
}

int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*loaderFini)(void), void* stackEnd) {
  StartFunction realStart;
  findNext(&realStart, "__libc_start_main");
  realMain = main;
  return realStart(countedMain, argc, argv, init, fini, loaderFini, stackEnd);
}
