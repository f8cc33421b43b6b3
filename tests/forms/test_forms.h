#pragma once

// Forms and components that the reader tests build from descriptions: a non-visual container
// that takes nested entries (as a popup menu takes its menu entries), an entry, and a holder with
// one property of every kind a description can set (as a tray icon refers to its menu). And a
// modal run of a form that cannot hang a test.

#include "platform/controls.h"
#include "platform/forms.h"

#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>

// Runs Form modally; While runs from the event loop once the run has started. A guard ends a run
// that would hang with mrAbort, which no test expects, and reports it as a failure.
TModalResult RunModal(TForm* Form, const std::function<void()>& While);

class TTestEntry;

class TTestContainer : public TComponent
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TTestContainer(TComponent* AOwner) : TComponent(AOwner) {}
    QList<TTestEntry*> Entries;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
};

class TTestEntry : public TComponent
{
    Q_OBJECT
    Q_PROPERTY(QString Caption MEMBER Caption)
    Q_PROPERTY(TNotifyEvent OnClick MEMBER OnClick)
public:
    Q_INVOKABLE explicit TTestEntry(TComponent* AOwner) : TComponent(AOwner) {}
    void SetParentComponent(TComponent* AParent) override;
    QString Caption;
    TNotifyEvent OnClick;
    TTestContainer* Container = nullptr;
};

class TTestHolder : public TComponent
{
    Q_OBJECT
    Q_PROPERTY(TTestContainer* Container MEMBER Container)
    Q_PROPERTY(TComponent* Anything MEMBER Anything)
    Q_PROPERTY(QStringList Lines MEMBER Lines)
    Q_PROPERTY(QVariantList Values MEMBER Values)
    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(bool Active MEMBER Active)
    Q_PROPERTY(TKind Kind MEMBER Kind)
    Q_PROPERTY(QString Hint MEMBER Hint)
    Q_PROPERTY(QString Fixed READ Fixed)
    Q_PROPERTY(QUrl Address MEMBER Address)
public:
    enum TKind { kdNone, kdFirst, kdSecond };
    Q_ENUM(TKind)
    Q_INVOKABLE explicit TTestHolder(TComponent* AOwner) : TComponent(AOwner) {}
    QString Fixed() const { return QStringLiteral("fixed"); }

    TTestContainer* Container = nullptr;
    TComponent* Anything = nullptr;
    QStringList Lines;
    QVariantList Values;
    int Count = 0;
    bool Active = false;
    TKind Kind = kdNone;
    QString Hint;
    QUrl Address;
};

// The form of the reader tests; its description is :/forms/TFORMREADERTEST.
class TFormReaderTest : public TForm
{
    Q_OBJECT
    Q_PROPERTY(TButton* Button1 MEMBER Button1)
    Q_PROPERTY(TLabel* Label1 MEMBER Label1)
    Q_PROPERTY(TListBox* ListBox1 MEMBER ListBox1)
    Q_PROPERTY(TTestHolder* Holder1 MEMBER Holder1)
    Q_PROPERTY(TTestContainer* Container1 MEMBER Container1)
    Q_PROPERTY(TTestEntry* Entry1 MEMBER Entry1)
    Q_PROPERTY(TTestEntry* Entry2 MEMBER Entry2)
    Q_PROPERTY(int Plain MEMBER Plain)
public:
    Q_INVOKABLE explicit TFormReaderTest(TComponent* AOwner) : TForm(AOwner) {}

    TButton* Button1 = nullptr;
    TLabel* Label1 = nullptr;
    TListBox* ListBox1 = nullptr;
    TTestHolder* Holder1 = nullptr;
    TTestContainer* Container1 = nullptr;
    TTestEntry* Entry1 = nullptr;
    TTestEntry* Entry2 = nullptr;
    int Plain = 0;

    // What the handlers saw.
    QList<TObject*> Clicks;
    int CreateCalls = 0;
    bool TreeCompleteAtCreate = false;
    bool VisibleAtCreate = true;
    bool ThrowInCreate = false;

    Q_INVOKABLE void FormCreate(TObject* Sender);
    Q_INVOKABLE void Button1Click(TObject* Sender) { Clicks.append(Sender); }
    Q_INVOKABLE void Entry1Click(TObject* Sender) { Clicks.append(Sender); }
    void NotAHandler(TObject*) {}
};

// A form designed at 125 pixels per inch; its description is :/forms/TFORMSCALETEST.
class TFormScaleTest : public TForm
{
    Q_OBJECT
    Q_PROPERTY(TButton* Button1 MEMBER Button1)
    Q_PROPERTY(TplURLLabel* Link1 MEMBER Link1)
    Q_PROPERTY(TLabel* Label1 MEMBER Label1)
    Q_PROPERTY(TImage* Image1 MEMBER Image1)
public:
    Q_INVOKABLE explicit TFormScaleTest(TComponent* AOwner) : TForm(AOwner) {}
    TButton* Button1 = nullptr;
    TplURLLabel* Link1 = nullptr;
    TLabel* Label1 = nullptr;
    TImage* Image1 = nullptr;
};

// A form class with no description in the program.
class TFormWithoutDescription : public TForm
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormWithoutDescription(TComponent* AOwner) : TForm(AOwner) {}
};

// A form whose description in the program names a picture that is not there.
class TFormBroken : public TForm
{
    Q_OBJECT
    Q_PROPERTY(TButton* Button1 MEMBER Button1)
public:
    Q_INVOKABLE explicit TFormBroken(TComponent* AOwner) : TForm(AOwner) {}
    TButton* Button1 = nullptr;
};

// Catches the web addresses handed to the desktop (QDesktopServices::setUrlHandler).
class TUrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> Urls;
public Q_SLOTS:
    void Open(const QUrl& Url) { Urls.append(Url); }
};
