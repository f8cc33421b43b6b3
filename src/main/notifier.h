#pragma once

#include <cstdint>
#include <string>

#include "platform/tobject.h"

// libnotify's notification object, a reference-counted GObject. Declared here so that this header
// pulls in neither libnotify nor GLib.
struct _NotifyNotification;
using P_NotifyNotification = _NotifyNotification*;

// Shows one desktop notification through libnotify and then destroys itself.
//
// A notifier lives only on the heap: it is made by Create and ends either inside ShowTheMessage
// or, when never shown, by Free. After ShowTheMessage the pointer is dead.
class TNotifier final : public TObject
{
public:
    // A new notifier; libnotify is not touched.
    static TNotifier* Create();

    // Shows a notification with the summary Title, the body Message and the icon name IconIndex
    // (UTF-8 texts; an empty one is sent as an empty text) that expires after ShowTime
    // milliseconds, passed on unchanged. The application name is the program's invocation name.
    // No result of libnotify is examined and nothing is reported when no notification server
    // takes it. Destroys the notifier as its last step.
    void ShowTheMessage(const std::string& Title, const std::string& Message,
                        const std::string& IconIndex, std::int32_t ShowTime);

private:
    TNotifier() = default;
    ~TNotifier() override;

    P_NotifyNotification LNotifier = nullptr;
};
