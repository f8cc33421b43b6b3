/*
 * Talks to the X server through XCB to find a process's windows, read their properties and ask
 * them to close. Queries wait for their replies one at a time, and the replies are released with
 * free. Property turns a name into an atom and fetches raw bytes; Cardinals splits those into
 * 32-bit values, by which ShownWindowsOf matches windows to a process. Typing goes through a
 * separate xdotool process, not this connection.
 */
#include "x_client.h"

#include "test_support.h"

#include <cstdlib>
#include <cstring>

namespace testsupport
{

// xcb_connect returns an object even when it fails, so callers ask Connected first, and the
// destructor disconnects in either case.
XClient::XClient() : C(xcb_connect(nullptr, nullptr)) {}

XClient::~XClient()
{
    xcb_disconnect(C);
}

bool XClient::Connected() const
{
    return xcb_connection_has_error(C) == 0;
}

xcb_atom_t XClient::Atom(const char* Name)
{
    auto* Reply = xcb_intern_atom_reply(
        C, xcb_intern_atom(C, 0, static_cast<uint16_t>(std::strlen(Name)), Name), nullptr);
    const xcb_atom_t Atom = Reply != nullptr ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(Reply);
    return Atom;
}

std::string XClient::Property(xcb_window_t Window, const char* Name)
{
    // The length counts 32-bit units, so 1 << 20 allows up to 4 MiB; a longer property is cut
    // there.
    auto* Reply = xcb_get_property_reply(
        C, xcb_get_property(C, 0, Window, Atom(Name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
        nullptr);
    std::string Bytes;
    if (Reply != nullptr)
        Bytes.assign(static_cast<const char*>(xcb_get_property_value(Reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(Reply)));
    std::free(Reply);
    return Bytes;
}

std::vector<uint32_t> XClient::Cardinals(xcb_window_t Window, const char* Name)
{
    const std::string Bytes = Property(Window, Name);
    // Division drops an incomplete last value: 10 bytes give two values.
    std::vector<uint32_t> Values(Bytes.size() / 4);
    if (!Values.empty())
        std::memcpy(Values.data(), Bytes.data(), Values.size() * 4);
    return Values;
}

std::vector<xcb_window_t> XClient::ShownWindowsOf(pid_t Pid)
{
    const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(C)).data->root;
    auto* Tree = xcb_query_tree_reply(C, xcb_query_tree(C, Root), nullptr);
    std::vector<xcb_window_t> Shown;
    if (Tree == nullptr)
        return Shown;
    const xcb_window_t* Children = xcb_query_tree_children(Tree);
    for (int I = 0; I < xcb_query_tree_children_length(Tree); ++I) {
        auto* Attributes =
            xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, Children[I]), nullptr);
        // A window destroyed since the tree was read has no attributes reply and counts as not
        // shown.
        const bool Mapped =
            Attributes != nullptr && Attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(Attributes);
        const std::vector<uint32_t> Owner = Cardinals(Children[I], "_NET_WM_PID");
        if (Mapped && Owner.size() == 1 && Owner[0] == static_cast<uint32_t>(Pid))
            Shown.push_back(Children[I]);
    }
    std::free(Tree);
    return Shown;
}

void XClient::RequestClose(xcb_window_t Window)
{
    xcb_client_message_event_t Message{};
    Message.response_type = XCB_CLIENT_MESSAGE;
    Message.format = 32;
    Message.window = Window;
    Message.type = Atom("WM_PROTOCOLS");
    Message.data.data32[0] = Atom("WM_DELETE_WINDOW");
    Message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_send_event(C, 0, Window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&Message));
    // A round trip: the server has sent the message on once it answers.
    std::free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr));
}

bool TypeKeys(xcb_window_t Window, const std::string& Keys)
{
    ChildProcess Typing(
        {"xdotool", "windowfocus", "--sync", std::to_string(Window), "key", "--delay", "20", Keys});
    return Typing.WaitForEnd(10) && Typing.ExitCode() == 0;
}

} // namespace testsupport
