// Key presses for the real-window tests, standing in for a keyboard: gives
// the input focus to the top-level window with the given title and sends
// each key (an X keysym name, "Control_L+c" for a chord) through XTest, so
// the keys travel the X server's road to GTK: its accelerators and menu bar
// see them before the page does. "@X,Y" clicks the pointer there instead
// (screen pixels), as on a menu bar's title.
//   corvak-test-keys TITLE KEY...
// Exit status: 0 sent, 1 no such window, 2 a key without a keysym.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

Window find_titled(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool same = std::strcmp(name, title) == 0;
    XFree(name);
    XWindowAttributes a;
    if (same && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = find_titled(d, children[i], title);
  if (children) XFree(children);
  return found;
}

std::vector<std::string> split_chord(const std::string& key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t plus; (plus = key.find('+', start)) != std::string::npos; start = plus + 1)
    parts.push_back(key.substr(start, plus - start));
  parts.push_back(key.substr(start));
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const Window target = find_titled(d, DefaultRootWindow(d), argv[1]);
  if (!target) return 1;
  XRaiseWindow(d, target);
  XSetInputFocus(d, target, RevertToParent, CurrentTime);
  XSync(d, False);
  usleep(200'000);
  for (int i = 2; i < argc; ++i) {
    int x = 0, y = 0;
    if (std::sscanf(argv[i], "@%d,%d", &x, &y) == 2) {
      XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XSync(d, False);
      usleep(300'000);
      continue;
    }
    std::vector<KeyCode> codes;
    for (const auto& part : split_chord(argv[i])) {
      const KeySym sym = XStringToKeysym(part.c_str());
      const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
      if (!code) return 2;
      codes.push_back(code);
    }
    for (const KeyCode c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
    for (auto c = codes.rbegin(); c != codes.rend(); ++c)
      XTestFakeKeyEvent(d, *c, False, CurrentTime);
    XSync(d, False);
    // menus open and move between presses, as after a person's
    usleep(150'000);
  }
  XCloseDisplay(d);
  return 0;
}
