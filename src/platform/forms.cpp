#include "platform/forms.h"

#include "platform/controls.h"
#include "platform/form_reader.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

bool RequireDerivedFormResource = false;
bool FormsScaled = false;

// The window of a form. Its close control asks the form first.
class TFormWindow : public QWidget
{
public:
    explicit TFormWindow(TForm* AForm) : FForm(AForm) {}

protected:
    void closeEvent(QCloseEvent* Event) override
    {
        if (FForm == nullptr || FForm->CloseQuery())
            Event->accept();
        else
            Event->ignore();
    }

private:
    QPointer<TForm> FForm;
};

TForm::TForm(TComponent* AOwner) : TCustomForm(AOwner) {}

TForm::~TForm()
{
    if (FModalLoop != nullptr)
        FModalLoop->exit();
    // The controls' widgets go first, by their controls, then the window they were in.
    RemoveControls();
    delete FWindow;
}

QWidget* TForm::Window() const
{
    if (FWindow == nullptr) {
        auto* Self = const_cast<TForm*>(this);
        FWindow = new TFormWindow(Self);
        FWindow->setWindowTitle(FCaption);
        FWindow->setEnabled(FEnabled);
        Self->ApplyWindowFlags();
    }
    return FWindow;
}

void TForm::CreateWidgets()
{
    Window();
    CreateControlWidgets();
}

void TForm::InitFromDescription()
{
    if (FBuilt)
        throw EInvalidOperation(
            QStringLiteral("%1 is built already").arg(metaObject()->className()).toStdString());
    FBuilt = true;
    ReadFormDescription(this, RequireDerivedFormResource);
    UpdateTabOrder();
    OnCreate(this);
    ScaleToMonitor();
}

void TForm::Show()
{
    CreateWidgets();
    if (FPosition == poScreenCenter) {
        QScreen* Screen = FWindow->screen();
        if (Screen != nullptr) {
            QRect Box(QPoint(0, 0), FWindow->frameGeometry().size());
            Box.moveCenter(Screen->geometry().center());
            FWindow->move(Box.topLeft());
        }
    }
    FocusFirstControl();
    FWindow->show();
    FWindow->raise();
    FWindow->activateWindow();
}

bool TForm::Visible() const
{
    return FWindow != nullptr && FWindow->isVisible();
}

TModalResult TForm::ShowModal()
{
    if (FModalLoop != nullptr)
        throw EInvalidOperation("Cannot make a modal window modal again");
    if (Visible())
        throw EInvalidOperation("Cannot make a visible window modal");
    if (!Enabled())
        throw EInvalidOperation("Cannot make a disabled window modal");

    CreateWidgets(); // what that raises leaves the form as it was
    QPointer<TForm> Self(this);
    QEventLoop Loop;
    FModalLoop = &Loop;
    FModalResult = mrNone;
    FWindow->setWindowModality(Qt::ApplicationModal);
    Show();
    Loop.exec(QEventLoop::DialogExec);
    if (Self == nullptr) // freed while it was modal
        return mrCancel;
    FModalLoop = nullptr;
    FWindow->hide();
    FWindow->setWindowModality(Qt::NonModal);
    if (FModalResult == mrNone) // the loop was ended from outside (the application quits)
        FModalResult = mrCancel;
    return FModalResult;
}

void TForm::SetModalResult(TModalResult Value)
{
    FModalResult = Value;
    if (Value != mrNone && FModalLoop != nullptr)
        FModalLoop->exit();
}

bool TForm::CloseQuery()
{
    if (FModalLoop == nullptr)
        return true; // hidden by the toolkit
    SetModalResult(mrCancel);
    return false; // ShowModal hides it
}

void TForm::SetCaption(const QString& Value)
{
    FCaption = Value;
    if (FWindow != nullptr)
        FWindow->setWindowTitle(Value);
}

void TForm::SetClientWidth(int Value)
{
    if (Value < 0)
        throw Exception("ClientWidth must not be negative");
    FClientWidth = Value;
    ApplyClientSize();
}

void TForm::SetClientHeight(int Value)
{
    if (Value < 0)
        throw Exception("ClientHeight must not be negative");
    FClientHeight = Value;
    ApplyClientSize();
}

void TForm::SetBorderStyle(TFormBorderStyle Value)
{
    FBorderStyle = Value;
    ApplyWindowFlags();
}

void TForm::SetDesignTimePPI(int Value)
{
    if (Value <= 0)
        throw Exception("DesignTimePPI must be greater than 0");
    FDesignTimePPI = Value;
}

void TForm::SetEnabled(bool Value)
{
    FEnabled = Value;
    if (FWindow != nullptr)
        FWindow->setEnabled(Value);
}

int TForm::MonitorPPI() const
{
    // Without a window, the screen a hidden window of the client size would be on.
    QScreen* Screen =
        FWindow != nullptr
            ? FWindow->screen()
            : QGuiApplication::screenAt(QRect(0, 0, FClientWidth, FClientHeight).center());
    if (Screen == nullptr)
        Screen = QGuiApplication::primaryScreen();
    if (Screen == nullptr)
        return 0;
    // The logical resolution: the one the desktop asks applications to lay out by (on X11 the
    // Xft.dpi setting, else the X screen's resolution, which Xvfb -dpi sets), and the one the
    // toolkit turns point sizes into pixels with, so default fonts and scaled sizes stay in step.
    // The physical resolution is measured from the screen's size in millimetres (95.94 under
    // Xvfb -dpi 96) and ignores the desktop's setting.
    return qRound(Screen->logicalDotsPerInch());
}

void TForm::ApplyWindowFlags()
{
    if (FWindow == nullptr)
        return;
    const Qt::WindowFlags Flags =
        FBorderStyle == bsDialog ? (Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
                                 : Qt::WindowFlags(Qt::Window);
    const bool WasVisible = FWindow->isVisible();
    FWindow->setWindowFlags(Flags);
    ApplyClientSize();
    if (WasVisible)
        FWindow->show();
}

void TForm::ApplyClientSize()
{
    if (FWindow == nullptr)
        return;
    if (FBorderStyle == bsDialog) {
        FWindow->setFixedSize(FClientWidth, FClientHeight);
    } else {
        FWindow->setMinimumSize(0, 0);
        FWindow->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        FWindow->resize(FClientWidth, FClientHeight);
    }
}

void TForm::ScaleToMonitor()
{
    if (!FormsScaled || !FScaled)
        return;
    const int PPI = MonitorPPI();
    if (PPI <= 0 || PPI == FDesignTimePPI)
        return;
    FClientWidth = ScalePixels(FClientWidth, PPI, FDesignTimePPI);
    FClientHeight = ScalePixels(FClientHeight, PPI, FDesignTimePPI);
    ApplyClientSize();
    for (int I = 0; I < ComponentCount(); ++I)
        if (auto* Control = qobject_cast<TControl*>(Components(I)))
            Control->ChangeScale(PPI, FDesignTimePPI);
}
