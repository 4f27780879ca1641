// The program's first stage, built without the C library. Any local
// account can read /proc/<pid>/cmdline, and a start may carry a sign-in
// link with live tokens: the host binary only gets to wipe its command line
// once the loader has mapped its libraries, which takes long enough for a
// poller to read it. Here the arguments are copied and wiped by the first
// instructions that run, then handed to the host in a memory file; the
// host is started with only that file's number ("--arguments-fd=N") after
// its own name.
//
// The memory file holds, each ended by a NUL byte: the path of this program
// (the one users start, and the one the desktop entry names), then every
// argument from argv[0] on.
#include <stddef.h>

#define HOST_NAME "vantrel-desktop-host"
#define PATH_CAP 4096

#if defined(__x86_64__)
enum { SYS_write = 1, SYS_close = 3, SYS_lseek = 8, SYS_mmap = 9, SYS_execve = 59, SYS_fcntl = 72,
       SYS_exit_group = 231, SYS_readlinkat = 267, SYS_memfd_create = 319 };

static long sys(long n, long a, long b, long c, long d, long e, long f) {
  long r;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  register long r9 __asm__("r9") = f;
  __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9) : "rcx", "r11", "memory");
  return r;
}

// The kernel leaves argc, argv and the environment on the stack.
__asm__(".text\n.global _start\n_start:\n xor %rbp,%rbp\n mov %rsp,%rdi\n and $-16,%rsp\n call stage\n hlt\n");
#elif defined(__aarch64__)
enum { SYS_write = 64, SYS_close = 57, SYS_lseek = 62, SYS_mmap = 222, SYS_execve = 221, SYS_fcntl = 25,
       SYS_exit_group = 94, SYS_readlinkat = 78, SYS_memfd_create = 279 };

static long sys(long n, long a, long b, long c, long d, long e, long f) {
  register long x8 __asm__("x8") = n;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  register long x4 __asm__("x4") = e;
  register long x5 __asm__("x5") = f;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5) : "memory");
  return x0;
}

__asm__(".text\n.global _start\n_start:\n mov x29, #0\n mov x30, #0\n mov x0, sp\n and sp, x0, #-16\n bl stage\n brk #0\n");
#else
#error "the first stage knows the system calls of x86-64 and arm64 only"
#endif

#define AT_FDCWD (-100)
#define MFD_CLOEXEC 1u
#define MFD_ALLOW_SEALING 2u
#define F_ADD_SEALS 1033
#define F_SEAL_ALL (1 | 2 | 4 | 8)  // seal, shrink, grow, write
#define PROT_RW 3
#define MAP_PRIVATE_ANON 0x22

// The compiler may call these for plain loops.
void* memset(void* d, int c, size_t n) {
  volatile unsigned char* p = d;  // a wipe is never left out
  while (n--) *p++ = (unsigned char)c;
  return d;
}
void* memcpy(void* d, const void* s, size_t n) {
  unsigned char* o = d;
  const unsigned char* i = s;
  while (n--) *o++ = *i++;
  return d;
}

static size_t length(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

static void say(const char* a, const char* b) {
  sys(SYS_write, 2, (long)"[vantrel-desktop] ", 18, 0, 0, 0);
  sys(SYS_write, 2, (long)a, (long)length(a), 0, 0, 0);
  if (b) sys(SYS_write, 2, (long)b, (long)length(b), 0, 0, 0);
  sys(SYS_write, 2, (long)"\n", 1, 0, 0, 0);
}

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    long w = sys(SYS_write, fd, (long)p, (long)n, 0, 0, 0);
    if (w == -4) continue;  // EINTR
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static char held[64 * 1024];

__attribute__((used, noreturn)) void stage(long* sp) {
  const int argc = (int)sp[0];
  char** argv = (char**)(sp + 1);
  char** envp = argv + argc + 1;

  // First of all: a copy, then the wipe. Arguments too long for the copy
  // get room of their own (one call, still before any library).
  size_t total = 0;
  for (int i = 0; i < argc; ++i) total += length(argv[i]) + 1;
  char* copy = held;
  if (total > sizeof held) {
    long m = sys(SYS_mmap, 0, (long)total, PROT_RW, MAP_PRIVATE_ANON, -1, 0);
    copy = m < 0 && m > -4096 ? 0 : (char*)m;
  }
  if (copy) {
    size_t at = 0;
    for (int i = 0; i < argc; ++i) {
      const size_t n = length(argv[i]) + 1;
      memcpy(copy + at, argv[i], n);
      at += n;
      if (i > 0) memset(argv[i], 0, n - 1);
    }
  }

  char self[PATH_CAP];
  long self_len = sys(SYS_readlinkat, AT_FDCWD, (long)"/proc/self/exe", (long)self, sizeof self - 1, 0, 0);
  if (self_len <= 0) self_len = 0;
  self[self_len] = '\0';

  // The host lies beside this program.
  char host[PATH_CAP + sizeof HOST_NAME];
  long slash = self_len - 1;
  while (slash >= 0 && self[slash] != '/') --slash;
  if (slash < 0) {
    say("cannot find the program's own folder", 0);
    sys(SYS_exit_group, 127, 0, 0, 0, 0, 0);
  }
  memcpy(host, self, (size_t)slash + 1);
  memcpy(host + slash + 1, HOST_NAME, sizeof HOST_NAME);

  long fd = copy ? sys(SYS_memfd_create, (long)"vantrel-arguments", MFD_ALLOW_SEALING, 0, 0, 0, 0) : -1;
  int handed = fd >= 0 && write_all((int)fd, self, (size_t)self_len + 1) == 0 && write_all((int)fd, copy, total) == 0;
  if (handed) {
    // Nothing can change what the host will read.
    sys(SYS_fcntl, fd, F_ADD_SEALS, F_SEAL_ALL, 0, 0, 0);
    sys(SYS_lseek, fd, 0, 0, 0, 0, 0);
    char flag[32] = "--arguments-fd=";
    char digits[12];
    int n = 0;
    for (long v = fd; n == 0 || v > 0; v /= 10) digits[n++] = (char)('0' + v % 10);
    int at = 15;
    while (n > 0) flag[at++] = digits[--n];
    flag[at] = '\0';
    char* host_argv[] = {argc > 0 ? argv[0] : (char*)"vantrel-desktop", flag, 0};
    sys(SYS_execve, (long)host, (long)host_argv, (long)envp, 0, 0, 0);
  } else {
    if (fd >= 0) sys(SYS_close, fd, 0, 0, 0, 0, 0);
    if (copy) {
      // Put back as they were: the host wipes them itself, later.
      size_t at = 0;
      for (int i = 0; i < argc; ++i) {
        const size_t n = length(copy + at) + 1;
        memcpy(argv[i], copy + at, n);
        at += n;
      }
    }
    say("the arguments could not be handed over privately; they stay on the command line until the host takes them", 0);
    sys(SYS_execve, (long)host, (long)argv, (long)envp, 0, 0, 0);
  }
  say("failed to start ", host);
  sys(SYS_exit_group, 127, 0, 0, 0, 0, 0);
  __builtin_unreachable();
}
