/* The floor for terminal output: runs a command on a fresh pseudo terminal
 * and reads it to the end with 64 KiB reads, as fast as the terminal gives.
 * Prints "<bytes> <seconds>".
 *
 *   pty_bare_reader /bin/sh -c "cat big.txt"
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s program [args...]\n", argv[0]);
    return 2;
  }
  struct winsize ws = {50, 200, 0, 0};
  int master;
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = forkpty(&master, NULL, NULL, &ws);
  if (pid < 0) {
    perror("forkpty");
    return 1;
  }
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  static char buf[65536];
  unsigned long long total = 0;
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      total += (unsigned long long)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break; /* EIO once the child side is closed */
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  int status;
  waitpid(pid, &status, 0);
  printf("%llu %.6f\n", total, (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
