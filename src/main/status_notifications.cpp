/*
 * Each call makes a fresh notifier that deletes itself inside ShowTheMessage, so the pointer must
 * not be used or freed afterwards.
 */
#include "main/status_notifications.h"

#include "main/notifier.h"
#include "main/status_texts.h"

void PopupGameModedDaemonOn()
{
    TNotifier* PopNotifier = TNotifier::Create();
    PopNotifier->ShowTheMessage(GameModeDaemonRunning, "", "info", 3000);
}

void PopupGameModedDaemonOff()
{
    TNotifier* PopNotifier = TNotifier::Create();
    PopNotifier->ShowTheMessage(GameModeDaemonNotRunning, "", "info", 3000);
}
