#pragma once

#include "platform/exceptions.h"
#include "platform/tobject.h"

#include <QList>
#include <QMetaMethod>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <functional>
#include <type_traits>

enum class TOperation { opInsert, opRemove };

// An operation that the object's state does not allow (ShowModal of a visible form, say).
class EInvalidOperation : public Exception
{
public:
    using Exception::Exception;
};

// An event handler: a method `void Handler(TObject* Sender)` of some object, bound by name from a
// form description or directly from code. Calling an empty event does nothing. An exception that
// leaves the handler goes to HandleException instead of into the toolkit's event loop.
class TNotifyEvent
{
public:
    TNotifyEvent() = default;
    // The invokable method `Handler(TObject*)` of Target; empty when Target has none of that name.
    TNotifyEvent(QObject* Target, const char* Handler);
    // Any callable, for events set from code.
    explicit TNotifyEvent(std::function<void(TObject*)> Callable);

    explicit operator bool() const;
    void operator()(TObject* Sender) const;

    // Equal when both call the same method of the same object, or both are empty; an event set
    // from a callable equals no other. (Q_PROPERTY ... MEMBER needs the comparison.)
    bool operator==(const TNotifyEvent& Other) const
    {
        return !FCallable && !Other.FCallable && FTarget == Other.FTarget &&
               FMethod == Other.FMethod;
    }
    bool operator!=(const TNotifyEvent& Other) const { return !(*this == Other); }

private:
    QPointer<QObject> FTarget;
    QMetaMethod FMethod;
    std::function<void(TObject*)> FCallable;
};
Q_DECLARE_METATYPE(TNotifyEvent)
Q_DECLARE_METATYPE(TObject*)

// Where an exception that escapes an event handler is reported. The application object installs
// its standard error dialog here; without one the message goes to standard error.
using TExceptionHandler = std::function<void(const std::exception&)>;
void SetExceptionHandler(TExceptionHandler Handler);
void HandleException(const std::exception& E);

// Runs Body and reports what it raises through HandleException; returns false when it raised.
bool RunReportingExceptions(const std::function<void()>& Body);

// A component has an owner, which frees it, and a name. When a component is freed it leaves its
// owner's list, the owner's published field (a Q_PROPERTY) that referred to it becomes null, and
// the owner and every other component of that owner are told through Notification.
class TComponent : public QObject, public TObject
{
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE SetName)
public:
    Q_INVOKABLE explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    QString Name() const { return objectName(); }
    void SetName(const QString& AName) { setObjectName(AName); }

    int ComponentCount() const { return FComponents.size(); }
    TComponent* Components(int Index) const { return FComponents.at(Index); }
    TComponent* FindComponent(const QString& AName) const;

    // Places this component inside AParent, as a form description nests it (a menu entry in its
    // menu, a control on its form). The owner stays the form. The default accepts no parent.
    virtual void SetParentComponent(TComponent* AParent);
    // Whether the component is placed on a form (a control) rather than lying in it.
    virtual bool HasParent() const { return false; }

protected:
    // Told of a component of the same owner (or of this one) that is inserted or removed.
    virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);

    TComponent* FOwner = nullptr;
    QList<TComponent*> FComponents;
};
Q_DECLARE_METATYPE(TComponent*)

// Makes a component class known to form descriptions (form_reader.h) by its class name. Raises
// Exception when the class has no invokable constructor taking the owner, or when another class of
// the same name is registered. Registering a class twice is harmless.
void RegisterClass(const QMetaObject* ComponentClass);

template <class T> bool RegisterClass()
{
    static_assert(std::is_base_of<TComponent, T>::value, "only components can be registered");
    RegisterClass(&T::staticMetaObject);
    return true;
}

// Registers T while the program's objects are initialised; put it in T's source file.
#define TAVERLIN_REGISTER_CLASS(T)                                                                 \
    namespace                                                                                      \
    {                                                                                              \
    const bool T##Registered = RegisterClass<T>();                                                 \
    }

// The registered class of that name, or null.
const QMetaObject* FindClass(const QString& ClassName);
