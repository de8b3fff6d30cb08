/* Preloaded into a news or mail server that leaves Nagle's algorithm on (nnrpd in its daemon
 * mode does): every socket that accept() or accept4() hands back gets TCP_NODELAY, so that the
 * server's small replies go out at once, the way a tuned production server sends them. Built as
 * a shared module for the sync benchmarks (LD_PRELOAD); a socket that is not TCP keeps its
 * options (setsockopt fails on it and the failure is ignored). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

static void noDelay(int fd) {
  if (fd < 0) return;
  int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int accept(int fd, struct sockaddr* address, socklen_t* length) {
  static int (*real)(int, struct sockaddr*, socklen_t*) = 0;
  if (!real) real = (int (*)(int, struct sockaddr*, socklen_t*))dlsym(RTLD_NEXT, "accept");
  const int accepted = real(fd, address, length);
  noDelay(accepted);
  return accepted;
}

int accept4(int fd, struct sockaddr* address, socklen_t* length, int flags) {
  static int (*real)(int, struct sockaddr*, socklen_t*, int) = 0;
  if (!real) real = (int (*)(int, struct sockaddr*, socklen_t*, int))dlsym(RTLD_NEXT, "accept4");
  const int accepted = real(fd, address, length, flags);
  noDelay(accepted);
  return accepted;
}
