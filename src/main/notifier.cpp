#include "main/notifier.h"

#include "platform/program.h"

#include <libnotify/notify.h>

namespace
{

// libnotify refuses an empty application name, and showing a notification after that refusal
// aborts the process; a program started with no argv[0], or an empty one, goes by this name.
const char* const FallbackAppName = "taverlin";

const char* InvocationName()
{
    const char* Name = ParamStr0();
    return (Name != nullptr && Name[0] != '\0') ? Name : FallbackAppName;
}

} // namespace

TNotifier* TNotifier::Create()
{
    return new TNotifier();
}

TNotifier::~TNotifier() = default;

void TNotifier::ShowTheMessage(const std::string& Title, const std::string& Message,
                               const std::string& IconIndex, std::int32_t ShowTime)
{
    notify_init(InvocationName());
    LNotifier = notify_notification_new(Title.c_str(), Message.c_str(), IconIndex.c_str());
    notify_notification_set_timeout(LNotifier, ShowTime);
    notify_notification_show(LNotifier, nullptr);
    g_object_unref(LNotifier);
    LNotifier = nullptr;
    notify_uninit();
    delete this;
}
