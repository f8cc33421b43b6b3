#pragma once

// A client of the test's X server (DISPLAY) that looks at a program's windows and talks to them
// as a window manager or a user would.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>
#include <xcb/xcb.h>

namespace testsupport
{

class XClient
{
public:
    XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    ~XClient();
    bool Connected() const;

    xcb_atom_t Atom(const char* Name);
    // The property's bytes, whatever its type; empty when the window has none.
    std::string Property(xcb_window_t Window, const char* Name);
    // A property of 32-bit values (CARDINAL and the like).
    std::vector<uint32_t> Cardinals(xcb_window_t Window, const char* Name);
    // The windows on the screen (mapped top-level windows) of the process Pid (_NET_WM_PID).
    std::vector<xcb_window_t> ShownWindowsOf(pid_t Pid);
    // WM_DELETE_WINDOW, as a window manager sends it when the user presses the window's close
    // control; the server has passed it on when this returns.
    void RequestClose(xcb_window_t Window);

private:
    xcb_connection_t* C;
};

// Keys typed on the window (xdotool's names, "alt+e"), as a user types them once the window has
// the focus. Returns whether they were typed.
bool TypeKeys(xcb_window_t Window, const std::string& Keys);

} // namespace testsupport
