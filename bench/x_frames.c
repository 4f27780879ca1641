/* Counts the frames a window draws, from outside it: the X server's damage
 * reports for the window over a number of seconds. A page's own counter
 * (requestAnimationFrame) would itself make the frames it counts.
 *
 *   x_frames <window id> <seconds>   prints "frames <n> seconds <s>"
 *
 * Damage is reported once it goes from none to some and is cleared at once;
 * reports closer together than 10 ms are one frame (a frame may reach the
 * server as several drawing requests). */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: x_frames <window id> <seconds>\n");
    return 2;
  }
  Window win = (Window)strtoul(argv[1], NULL, 0);
  double seconds = atof(argv[2]);
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "x_frames: no display\n");
    return 2;
  }
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
    fprintf(stderr, "x_frames: the server has no DAMAGE extension\n");
    return 2;
  }
  // The window and every window inside it: a toolkit may draw into a child.
  Window wins[256];
  Damage damages[256];
  int n = 0;
  wins[n++] = win;
  for (int i = 0; i < n; i++) {
    Window root, parent, *kids = NULL;
    unsigned count = 0;
    if (XQueryTree(dpy, wins[i], &root, &parent, &kids, &count)) {
      for (unsigned k = 0; k < count && n < 256; k++) wins[n++] = kids[k];
      if (kids) XFree(kids);
    }
  }
  // Input-only windows hold no pixels to damage.
  int kept = 0;
  for (int i = 0; i < n; i++) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, wins[i], &a) && a.class == InputOutput) damages[kept++] = XDamageCreate(dpy, wins[i], XDamageReportNonEmpty);
  }
  n = kept;
  XSync(dpy, False);
  int fd = ConnectionNumber(dpy);
  double start = now_ms(), end = start + seconds * 1e3, last = -1e9;
  long frames = 0;
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == event_base + XDamageNotify) {
        double t = now_ms();
        if (t < end && t - last >= 10) frames++;
        last = t;
        XDamageSubtract(dpy, ((XDamageNotifyEvent*)&ev)->damage, None, None);
      }
    }
    double left = end - now_ms();
    if (left <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, (int)left + 1);
  }
  printf("frames %ld seconds %.3f\n", frames, (now_ms() - start) / 1e3);
  for (int i = 0; i < n; i++) XDamageDestroy(dpy, damages[i]);
  XCloseDisplay(dpy);
  return 0;
}
