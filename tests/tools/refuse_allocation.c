// Test-only shim, preloaded into zelt-cli: counts the allocations made from the entry of main
// on and refuses the one numbered by ZELT_REFUSE_ALLOCATION (1 is the first; 0 refuses none and
// only counts). What happened goes to the file named by ZELT_ALLOCATION_REPORT, one line each:
//   refused <N>                 when the Nth allocation was refused
//   mark <name> <first> <last>  at a normal exit, for each library start and first use the
//                               run reached: the numbers of the first allocation it could make
//                               and of the last one made before it ended (last < first when it
//                               made none)
//   allocations <total>         at a normal exit
//   signal <number> <object> <symbol>   when the process dies by a signal, where it stood
// so that a test can check that the refusal it asked for really happened, try every N where a
// library starts or is first used, and tell a crash in a library from one in the program.
// The marks, by the call that makes each:
//   crypto   the first OPENSSL_init_crypto, from its entry to its return
//   curl     the first curl_global_init_mem (the program starts libcurl with allocation
//            functions of its own), from its entry to its return
//   hmac     the first HMAC, by either of OpenSSL's two interfaces (HMAC, EVP_MAC_init)
//   connect  the first connect
//   tls      the first TLS handshake: from the entry of the first SSL_connect to the return of
//            the one that completes it (libcurl calls it again while the peer has not answered)
//   redraw   the first redraw of the progress meter: from the first TIOCGWINSZ ioctl (the meter
//            asks its terminal's width before it draws) to the first write to that terminal
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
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
typedef int (*CryptoInitFunction)(unsigned long long, const void*);
typedef int (*CurlInitFunction)(long, void*, void*, void*, void*, void*);
typedef int (*HandshakeFunction)(void*);
typedef int (*IoctlFunction)(int, unsigned long, void*);
typedef ssize_t (*WriteFunction)(int, const void*, size_t);

static MainFunction realMain;
static HmacFunction realHmac;
static MacInitFunction realMacInit;
static ConnectFunction realConnect;
static CryptoInitFunction realCryptoInit;
static CurlInitFunction realCurlInit;
static HandshakeFunction realHandshake;
static IoctlFunction realIoctl;
static WriteFunction realWrite;
static int counting;
static unsigned long counted;
static unsigned long refuseAt;
static int report = -1;

// A span of allocations: `first` is 0 until the call that opens it is made.
struct Mark {
  const char* name;
  unsigned long first;
  unsigned long last;
  int open;
};
enum { kCrypto, kCurl, kHmac, kConnect, kTls, kRedraw, kMarks };
static struct Mark marks[kMarks] = {{"crypto", 0, 0, 0}, {"curl", 0, 0, 0},
                                    {"hmac", 0, 0, 0},   {"connect", 0, 0, 0},
                                    {"tls", 0, 0, 0},    {"redraw", 0, 0, 0}};
static int redrawTerminal = -1;

// Returns whether this call opens the mark, which the caller then closes.
static int openMark(int which) {
  struct Mark* mark = &marks[which];
  if (mark->first != 0) return 0;
  mark->first = counted + 1;
  mark->open = 1;
  return 1;
}

static void closeMark(int which) {
  marks[which].last = counted;
  marks[which].open = 0;
}

// dlsym gives an object pointer; POSIX lets it be read as the function pointer it is.
static void findNext(void* function, const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  memcpy(function, &found, sizeof found);
}

static void reportLine(const char* line) {
  if (report >= 0 && realWrite(report, line, strlen(line)) < 0) _exit(99);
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

int OPENSSL_init_crypto(unsigned long long options, const void* settings) {
  const int opened = openMark(kCrypto);
  const int done = realCryptoInit(options, settings);
  if (opened) closeMark(kCrypto);
  return done;
}

int curl_global_init_mem(long flags, void* allocate, void* release, void* reallocate,
                         void* duplicate, void* allocateZeroed) {
  const int opened = openMark(kCurl);
  const int done = realCurlInit(flags, allocate, release, reallocate, duplicate, allocateZeroed);
  if (opened) closeMark(kCurl);
  return done;
}

void* HMAC(const void* digest, const void* key, int keyLength, const unsigned char* data,
           size_t length, unsigned char* mac, unsigned int* macLength) {
  const int opened = openMark(kHmac);
  void* done = realHmac(digest, key, keyLength, data, length, mac, macLength);
  if (opened) closeMark(kHmac);
  return done;
}

int EVP_MAC_init(void* context, const unsigned char* key, size_t keyLength, const void* params) {
  const int opened = openMark(kHmac);
  const int done = realMacInit(context, key, keyLength, params);
  if (opened) closeMark(kHmac);
  return done;
}

int connect(int socket, __CONST_SOCKADDR_ARG address, socklen_t length) {
  const int opened = openMark(kConnect);
  const int done = realConnect(socket, address, length);
  if (opened) closeMark(kConnect);
  return done;
}

int SSL_connect(void* connection) {
  openMark(kTls);
  const int done = realHandshake(connection);
  if (marks[kTls].open && done == 1) closeMark(kTls);
  return done;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request == TIOCGWINSZ && openMark(kRedraw)) redrawTerminal = fd;
  return realIoctl(fd, request, argument);
}

ssize_t write(int fd, const void* data, size_t size) {
  if (fd == redrawTerminal && marks[kRedraw].open) closeMark(kRedraw);
  return realWrite(fd, data, size);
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
  for (int which = 0; which < kMarks; ++which) {
    const struct Mark* mark = &marks[which];
    if (mark->first == 0) continue;
    // A mark still open (a handshake cut short) spans to the end of the run.
    snprintf(line, sizeof line, "mark %s %lu %lu\n", mark->name, mark->first,
             mark->open ? counted : mark->last);
    reportLine(line);
  }
  snprintf(line, sizeof line, "allocations %lu\n", counted);
  reportLine(line);
}

static int countedMain(int argc, char** argv, char** environment) {
  const char* path = getenv("ZELT_ALLOCATION_REPORT");
  if (path != NULL) report = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const char* number = getenv("ZELT_REFUSE_ALLOCATION");
  refuseAt = number != NULL ? strtoul(number, NULL, 10) : 0;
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

// Before any library's own start-up may call one of them, and before counting begins.
__attribute__((constructor)) static void findInterposed(void) {
  findNext(&realHmac, "HMAC");
  findNext(&realMacInit, "EVP_MAC_init");
  findNext(&realCryptoInit, "OPENSSL_init_crypto");
  findNext(&realCurlInit, "curl_global_init_mem");
  findNext(&realHandshake, "SSL_connect");
  findNext(&realConnect, "connect");
  findNext(&realIoctl, "ioctl");
  findNext(&realWrite, "write");
}

int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*loaderFini)(void), void* stackEnd) {
  StartFunction realStart;
  findNext(&realStart, "__libc_start_main");
  realMain = main;
  return realStart(countedMain, argc, argv, init, fini, loaderFini, stackEnd);
}
