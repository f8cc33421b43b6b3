#include "main/status_notifications.h"

#include "main/notifier.h"

void PopupGameModedDaemonOn()
{
    TNotifier* PopNotifier = TNotifier::Create();
    PopNotifier->ShowTheMessage("Game Mode Daemon Running", "", "info", 3000);
}

void PopupGameModedDaemonOff()
{
    TNotifier* PopNotifier = TNotifier::Create();
    PopNotifier->ShowTheMessage("Game Mode Daemon Not Running", "", "info", 3000);
}
