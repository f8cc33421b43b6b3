#pragma once

#include "platform/component.h"
#include "platform/controls.h"

#include <QPointer>
#include <QString>

class QEventLoop;
class QWidget;
class TFormWindow;

// When true, creating a form whose class has no form description fails with EResNotFound.
extern bool RequireDerivedFormResource;

// Whether forms are laid out again for their monitor's resolution when they are created (each
// form may still say no with its own Scaled). The application's Scaled sets it; off until then.
extern bool FormsScaled;

// The result of a modal form; ShowModal runs until it is not mrNone.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOK = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrYes = 6;

// A form: a top-level window whose components come from the form description stored in the
// program under the class name in capitals (TFORMABOUT for TFormAbout); form_reader.h tells how
// a description is written. Controls placed on the form are children of its window. The window
// and the controls' widgets are made when first needed: when the form is shown, or when a
// caller asks for them (Window, TControl::Widget); until then the form keeps its properties.
//
// The window's own close control hides the form; while the form is modal it sets ModalResult
// to mrCancel instead, which ends ShowModal. Escape does nothing and no button is a default
// button.
class TForm : public TCustomForm
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int ClientWidth READ ClientWidth WRITE SetClientWidth)
    Q_PROPERTY(int ClientHeight READ ClientHeight WRITE SetClientHeight)
    Q_PROPERTY(TFormBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(TPosition Position READ Position WRITE SetPosition)
    Q_PROPERTY(int DesignTimePPI READ DesignTimePPI WRITE SetDesignTimePPI)
    Q_PROPERTY(bool Scaled READ Scaled WRITE SetScaled)
    Q_PROPERTY(TNotifyEvent OnCreate MEMBER OnCreate)
public:
    enum TFormBorderStyle {
        bsSizeable, // a normal window frame
        bsDialog    // fixed size, no minimise or maximise control
    };
    Q_ENUM(TFormBorderStyle)
    enum TPosition {
        poDesigned,    // where the window system puts it
        poScreenCenter // centred on its screen (the whole screen, frame included) when shown
    };
    Q_ENUM(TPosition)

    // Creates the (hidden, empty) form; components come with InitFromDescription.
    Q_INVOKABLE explicit TForm(TComponent* AOwner);
    ~TForm() override;

    // Creates a form of class T owned by AOwner and builds it from its description; frees it
    // again when that raises.
    template <class T> static T* Create(TComponent* AOwner)
    {
        T* Form = new T(AOwner);
        try {
            Form->InitFromDescription();
        } catch (...) {
            Form->Free();
            throw;
        }
        return Form;
    }

    // Reads the description named after the class, creates its components (owned by the form),
    // sets their properties, binds published fields and handlers by name, sets the tab order,
    // runs OnCreate (an exception in it is reported through HandleException and does not stop
    // the creation) and, when FormsScaled and Scaled are true, lays the form out again
    // for its monitor's resolution. The form stays hidden. Raises EReadError or EResNotFound
    // (form_reader.h); raises EInvalidOperation when called a second time.
    void InitFromDescription();

    void Show();
    bool Visible() const;

    // Shows the form modally (centred when Position says so) and runs a nested event loop until
    // ModalResult is not mrNone; then hides the form and returns the result. Raises
    // EInvalidOperation when the form is already visible, disabled or modal. Returns mrCancel
    // when the loop ends otherwise (the application quits, the form is freed).
    TModalResult ShowModal();
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult Value);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);
    int ClientWidth() const { return FClientWidth; }
    void SetClientWidth(int Value);
    int ClientHeight() const { return FClientHeight; }
    void SetClientHeight(int Value);
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle Value);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition Value) { FPosition = Value; }
    // The resolution (pixels per inch) at which the description's sizes are given.
    int DesignTimePPI() const { return FDesignTimePPI; }
    void SetDesignTimePPI(int Value);
    // Whether the form is laid out again for its monitor's resolution at creation.
    bool Scaled() const { return FScaled; }
    void SetScaled(bool Value) { FScaled = Value; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);

    // The resolution of the monitor the form is on, in whole pixels per inch; 0 when unknown.
    int MonitorPPI() const;

    // The toolkit window of the form, made now when it has none yet.
    QWidget* Window() const override;

    TNotifyEvent OnCreate;

private:
    friend class TFormWindow;
    // From the window: its close control was used. Returns whether the window may close.
    bool CloseQuery();
    void ApplyWindowFlags();
    void ApplyClientSize();
    void ScaleToMonitor();
    // Makes the window and the controls' widgets.
    void CreateWidgets();

    mutable TFormWindow* FWindow = nullptr;
    QPointer<QEventLoop> FModalLoop;
    QString FCaption;
    bool FEnabled = true;
    int FClientWidth = 0;
    int FClientHeight = 0;
    TFormBorderStyle FBorderStyle = bsSizeable;
    TPosition FPosition = poDesigned;
    int FDesignTimePPI = 96;
    bool FScaled = true;
    bool FBuilt = false;
    TModalResult FModalResult = mrNone;
};
