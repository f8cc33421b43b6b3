#pragma once

#include "platform/forms.h"
#include "platform/image_list.h"
#include "platform/menus.h"
#include "platform/tray_icon.h"

// The applet's main form. It is never shown: it owns the tray icon, its menu and the two status
// pictures (0 running, 1 not running), and its handlers are the applet's start-up and commands.
// Built from the description TFORMMAIN (main_form.json).
class TFormMain : public TForm
{
    Q_OBJECT
    Q_PROPERTY(TImageList* ImageListModes MEMBER ImageListModes)
    Q_PROPERTY(TMenuItem* MenuItem1 MEMBER MenuItem1)
    Q_PROPERTY(TMenuItem* MenuItem2 MEMBER MenuItem2)
    Q_PROPERTY(TMenuItem* MenuItem3 MEMBER MenuItem3)
    Q_PROPERTY(TMenuItem* MenuItem4 MEMBER MenuItem4)
    Q_PROPERTY(TMenuItem* MenuItem5 MEMBER MenuItem5)
    Q_PROPERTY(TPopupMenu* PopupMenu1 MEMBER PopupMenu1)
    Q_PROPERTY(TTrayIcon* TrayIcon1 MEMBER TrayIcon1)
public:
    Q_INVOKABLE explicit TFormMain(TComponent* AOwner);

    TImageList* ImageListModes = nullptr;
    TMenuItem* MenuItem1 = nullptr; // "Game Mode On"
    TMenuItem* MenuItem2 = nullptr; // "Game Mode Off"
    TMenuItem* MenuItem3 = nullptr; // "Exit"
    TMenuItem* MenuItem4 = nullptr; // separator
    TMenuItem* MenuItem5 = nullptr; // "About", hidden and disabled
    TPopupMenu* PopupMenu1 = nullptr;
    TTrayIcon* TrayIcon1 = nullptr;

    // Probes the daemon and brings the tray icon up in the matching state.
    Q_INVOKABLE void FormCreate(TObject* Sender);
    // "Game Mode On".
    Q_INVOKABLE void MenuItem1Click(TObject* Sender);
    // "Game Mode Off".
    Q_INVOKABLE void MenuItem2Click(TObject* Sender);
    // "Exit".
    Q_INVOKABLE void MenuItem3Click(TObject* Sender);
    // "About".
    Q_INVOKABLE void MenuItem5Click(TObject* Sender);
    // A left click on the tray icon.
    Q_INVOKABLE void TrayIcon1Click(TObject* Sender);
};

extern TFormMain* FormMain;
