/*
 * Components form an ownership tree: construction enters a component in its owner's list,
 * destruction takes it out, and Notification announces both so that published fields pointing at a
 * removed component are cleared. Events hold either a callable or a method found by name, and run
 * it under RunReportingExceptions, which hands a std::exception to the installed handler, or to
 * standard error when there is none. A registry maps class names to their meta-objects.
 */
#include "platform/component.h"

#include "platform/exceptions.h"

#include <QHash>
#include <QMetaProperty>
#include <cstdio>

// ---- TNotifyEvent ----------------------------------------------------------------------------

TNotifyEvent::TNotifyEvent(QObject* Target, const char* Handler) : FTarget(Target)
{
    if (Target == nullptr)
        return;
    // "ButtonCloseClick" becomes "ButtonCloseClick(TObject*)", the form under which the
    // meta-object lists an invokable method. A name that isn't found leaves FMethod invalid, so
    // the event tests false and calling it does nothing.
    const QByteArray Signature =
        QMetaObject::normalizedSignature((QByteArray(Handler) + "(TObject*)").constData());
    const int Index = Target->metaObject()->indexOfMethod(Signature.constData());
    if (Index >= 0)
        FMethod = Target->metaObject()->method(Index);
}

TNotifyEvent::TNotifyEvent(std::function<void(TObject*)> Callable) : FCallable(std::move(Callable))
{
}

TNotifyEvent::operator bool() const
{
    return FCallable ? true : (FTarget != nullptr && FMethod.isValid());
}

void TNotifyEvent::operator()(TObject* Sender) const
{
    if (!*this)
        return;
    RunReportingExceptions([&] {
        if (FCallable) {
            FCallable(Sender);
            return;
        }
        // A direct call of the bound method; an exception in it passes back through invoke.
        FMethod.invoke(FTarget.data(), Qt::DirectConnection, Q_ARG(TObject*, Sender));
    });
}

// ---- exception reporting -------------------------------------------------------------------

namespace
{
TExceptionHandler& CurrentHandler()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static TExceptionHandler Handler;
    return Handler;
}
} // namespace

void SetExceptionHandler(TExceptionHandler Handler)
{
    CurrentHandler() = std::move(Handler);
}

void HandleException(const std::exception& E)
{
    if (CurrentHandler())
        CurrentHandler()(E);
    else
        std::fprintf(stderr, "%s\n", E.what());
}

bool RunReportingExceptions(const std::function<void()>& Body)
{
    // Only exceptions derived from std::exception are reported and turned into false; others pass
    // on to the caller.
    try {
        Body();
        return true;
    } catch (const std::exception& E) {
        HandleException(E);
    }
    return false;
}

// ---- TComponent ------------------------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) : QObject(AOwner)
{
    // The owner is notified while only the TComponent part of this object exists, so it must not
    // use derived members yet.
    if (AOwner != nullptr)
        AOwner->InsertComponent(this);
}

// The loop ends because each deleted child removes itself from FComponents through
// RemoveComponent. By now virtual calls on this object reach TComponent's versions, so a derived
// class's Notification override doesn't hear of these removals.
TComponent::~TComponent()
{
    // Owned components go first, last created first, while this object is still whole.
    while (!FComponents.isEmpty())
        delete FComponents.last();
    if (FOwner != nullptr)
        FOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const QString& AName) const
{
    // Without this check an empty name would match the first unnamed component.
    if (AName.isEmpty())
        return nullptr;
    for (TComponent* C : FComponents)
        if (C->Name().compare(AName, Qt::CaseInsensitive) == 0)
            return C;
    return nullptr;
}

void TComponent::SetParentComponent(TComponent* AParent)
{
    if (AParent != nullptr)
        throw Exception(QStringLiteral("%1 cannot be placed inside %2")
                            .arg(QString::fromLatin1(metaObject()->className()), AParent->Name())
                            .toStdString());
}

void TComponent::InsertComponent(TComponent* AComponent)
{
    AComponent->FOwner = this;
    FComponents.append(AComponent);
    Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent)
{
    // Taken off the list first, so the loop below doesn't notify the component of its own removal.
    FComponents.removeOne(AComponent);
    AComponent->FOwner = nullptr;
    Notification(AComponent, TOperation::opRemove);
    for (TComponent* Sibling : FComponents)
        Sibling->Notification(AComponent, TOperation::opRemove);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation != TOperation::opRemove)
        return;
    // Published fields that refer to the removed component become null.
    const QMetaObject* Meta = metaObject();
    // Only fields declared with Q_PROPERTY are visited; a plain pointer member has to be cleared
    // by an override.
    for (int I = 0; I < Meta->propertyCount(); ++I) {
        const QMetaProperty Prop = Meta->property(I);
        if (!(QMetaType::typeFlags(Prop.userType()) & QMetaType::PointerToQObject))
            continue;
        if (Prop.read(this).value<QObject*>() == AComponent)
            Prop.write(this, QVariant::fromValue<QObject*>(nullptr));
    }
}

// ---- the class registry ----------------------------------------------------------------------

namespace
{
QHash<QString, const QMetaObject*>& Registry()
{
    static QHash<QString, const QMetaObject*> Classes;
    return Classes;
}
} // namespace

void RegisterClass(const QMetaObject* ComponentClass)
{
    const QString Name = QString::fromLatin1(ComponentClass->className());
    if (!ComponentClass->inherits(&TComponent::staticMetaObject))
        throw Exception((Name + QStringLiteral(" is not a component class")).toStdString());
    if (ComponentClass->indexOfConstructor((Name + QStringLiteral("(TComponent*)")).toLatin1()) < 0)
        throw Exception((Name + QStringLiteral(" has no Q_INVOKABLE constructor taking its owner"))
                            .toStdString());
    const QMetaObject* Known = Registry().value(Name);
    // Registering the same class twice is harmless; only a different class under the same name
    // raises.
    if (Known != nullptr && Known != ComponentClass)
        throw Exception((QStringLiteral("another class named ") + Name + " is registered already")
                            .toStdString());
    Registry().insert(Name, ComponentClass);
}

const QMetaObject* FindClass(const QString& ClassName)
{
    // Gives null for an unregistered name; unlike FindComponent, the lookup is case-sensitive.
    return Registry().value(ClassName);
}
