// A drag source speaking the X drag-and-drop protocol, for the tests that drop files on a real
// window. Include it after the test framework: Xlib's macros (None, Status, ...) clash with it.
#pragma once
#include <poll.h>

#include <chrono>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// A drag source on its own connection to the X server named (null: $DISPLAY): enters the
// target window, moves to (rootX, rootY), drops there and hands over the URI list (one
// "file://...\r\n" line per file) when the target asks for it. false when a step gets no
// answer in time.
inline bool DropFileAt(Window target, int rootX, int rootY, const std::string &uri, const char *server = nullptr) {
  Display *dpy = XOpenDisplay(server);
  if (!dpy) return false;
  auto atom = [&](const char *name) { return XInternAtom(dpy, name, False); };
  const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
             drop = atom("XdndDrop"), finished = atom("XdndFinished"), selection = atom("XdndSelection"),
             copy = atom("XdndActionCopy"), uriList = atom("text/uri-list");
  const Window source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, selection, source, CurrentTime);
  auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = dpy;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(dpy, target, False, NoEventMask, &e);
    XFlush(dpy);
  };
  // Waits for a client message of the type, answering the selection request on the way.
  auto await = [&](Atom type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!XPending(dpy)) {
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 100);
        continue;
      }
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == ClientMessage && e.xclient.message_type == type) return true;
      if (e.type != SelectionRequest) continue;
      const XSelectionRequestEvent &req = e.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = req.requestor;
      reply.xselection.selection = req.selection;
      reply.xselection.target = req.target;
      reply.xselection.time = req.time;
      reply.xselection.property = None;
      if (req.target == uriList) {
        XChangeProperty(dpy, req.requestor, req.property, uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(uri.data()), int(uri.size()));
        reply.xselection.property = req.property;
      }
      XSendEvent(dpy, req.requestor, False, NoEventMask, &reply);
      XFlush(dpy);
    }
    return false;
  };
  send(enter, 5L << 24, long(uriList), None, None);
  send(position, 0, long(rootX) << 16 | rootY, CurrentTime, long(copy));
  bool ok = await(status);
  if (ok) {
    send(drop, 0, CurrentTime, 0, 0);
    ok = await(finished);
  }
  XDestroyWindow(dpy, source);
  XCloseDisplay(dpy);
  return ok;
}
