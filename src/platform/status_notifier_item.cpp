/*
 * Publishes a tray item on the session bus. The constructor exports the item and its menu, takes a
 * bus name and asks the watcher, without blocking, whether it has a host; the name is sent to the
 * watcher once a yes, an error or a later host signal allows it. Hosts read the item through an
 * adaptor that fetches the state from the item at each read, so the setters store a value before
 * they signal the change. Calls from hosts pass through the adaptor and the event loop to the
 * item's handlers.
 */
#include "platform/status_notifier_item.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMetaObject>
#include <QVector>
#include <QtEndian>
#include <dbusmenuexporter.h>

namespace
{

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString ItemPath = QStringLiteral("/StatusNotifierItem");
const QString MenuPath = QStringLiteral("/MenuBar");

// One picture as the protocol carries it: width, height and ARGB32 pixels in network byte order.
struct TIconPixmap {
    int Width = 0;
    int Height = 0;
    QByteArray Pixels;
};
using TIconPixmapList = QVector<TIconPixmap>;

// Icon name, pictures, title and description.
struct TToolTip {
    QString IconName;
    TIconPixmapList Pictures;
    QString Title;
    QString Description;
};

} // namespace

// These stand outside the unnamed namespace because the macro specializes a Qt template at global
// scope, and before the first use of the types as meta types.
Q_DECLARE_METATYPE(TIconPixmap)
Q_DECLARE_METATYPE(TIconPixmapList)
Q_DECLARE_METATYPE(TToolTip)

namespace
{

// The order of the fields fixes the D-Bus signature, here (iiay); the reader below must take them
// in the same order.
QDBusArgument& operator<<(QDBusArgument& Argument, const TIconPixmap& Pixmap)
{
    Argument.beginStructure();
    Argument << Pixmap.Width << Pixmap.Height << Pixmap.Pixels;
    Argument.endStructure();
    return Argument;
}

// qDBusRegisterMetaType needs a reader as well as a writer, even for a type that is just sent.
const QDBusArgument& operator>>(const QDBusArgument& Argument, TIconPixmap& Pixmap)
{
    Argument.beginStructure();
    Argument >> Pixmap.Width >> Pixmap.Height >> Pixmap.Pixels;
    Argument.endStructure();
    return Argument;
}

// Gives the signature (sa(iiay)ss); Qt streams the picture list by calling the TIconPixmap
// operator for each element.
QDBusArgument& operator<<(QDBusArgument& Argument, const TToolTip& Tip)
{
    Argument.beginStructure();
    Argument << Tip.IconName << Tip.Pictures << Tip.Title << Tip.Description;
    Argument.endStructure();
    return Argument;
}

const QDBusArgument& operator>>(const QDBusArgument& Argument, TToolTip& Tip)
{
    Argument.beginStructure();
    Argument >> Tip.IconName >> Tip.Pictures >> Tip.Title >> Tip.Description;
    Argument.endStructure();
    return Argument;
}

TIconPixmap ToIconPixmap(const QImage& Picture)
{
    // Whatever format the picture had, a pixel is now one 32-bit word 0xAARRGGBB, which the loop
    // below relies on.
    const QImage Image = Picture.convertToFormat(QImage::Format_ARGB32);
    TIconPixmap Pixmap{Image.width(), Image.height(), QByteArray()};
    // Four bytes per pixel and no gap between rows: a 24 by 24 picture takes 2304 bytes.
    Pixmap.Pixels.resize(Image.width() * Image.height() * 4);
    auto* Out = reinterpret_cast<quint32*>(Pixmap.Pixels.data());
    for (int Y = 0; Y < Image.height(); ++Y) {
        const auto* Line = reinterpret_cast<const quint32*>(Image.constScanLine(Y));
        // On a little-endian machine the word 0xFF102030 lies in memory as 30 20 10 FF; the
        // conversion makes it FF 10 20 30, alpha first.
        for (int X = 0; X < Image.width(); ++X)
            *Out++ = qToBigEndian(Line[X]);
    }
    return Pixmap;
}

void RegisterTypes()
{
    // The static's initializer runs on the first call alone, so later items find the types already
    // registered.
    static const bool Registered = [] {
        qDBusRegisterMetaType<TIconPixmap>();
        qDBusRegisterMetaType<TIconPixmapList>();
        qDBusRegisterMetaType<TToolTip>();
        return true;
    }();
    (void)Registered;
}

} // namespace

// The org.kde.StatusNotifierItem interface of the item's object.
class TStatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconThemePath READ Empty)
    Q_PROPERTY(QString IconName READ Empty)
    Q_PROPERTY(TIconPixmapList IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ Empty)
    Q_PROPERTY(TIconPixmapList OverlayIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionIconName READ Empty)
    Q_PROPERTY(TIconPixmapList AttentionIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ Empty)
    Q_PROPERTY(TToolTip ToolTip READ ToolTip)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)
public:
    // As a child of the item, the adaptor is found by ExportAdaptors and deleted along with the
    // item FItem points to.
    explicit TStatusNotifierItemAdaptor(TStatusNotifierItem* Item)
        : QDBusAbstractAdaptor(Item), FItem(Item)
    {
    }

    QString Category() const { return QStringLiteral("ApplicationStatus"); }
    QString Id() const { return QStringLiteral("taverlin"); }
    QString Title() const { return QStringLiteral("Taverlin"); }
    QString Status() const { return QStringLiteral("Active"); }
    int WindowId() const { return 0; }
    // Read for the theme path and the icon names, which leaves a host with the pixmaps to draw
    // from.
    QString Empty() const { return QString(); }
    TIconPixmapList NoPixmaps() const { return {}; }
    TIconPixmapList IconPixmap() const
    {
        // The pictures are converted anew at each read; without pictures the host gets an empty
        // list.
        TIconPixmapList Pixmaps;
        for (const QImage& Picture : FItem->FPictures)
            Pixmaps << ToIconPixmap(Picture);
        return Pixmaps;
    }
    // The text goes into the title field; icon name, pictures and description stay empty.
    TToolTip ToolTip() const { return {QString(), {}, FItem->FToolTip, QString()}; }
    bool ItemIsMenu() const { return true; }
    QDBusObjectPath Menu() const
    {
        // An empty string is not a valid object path, so an item without a menu answers with a
        // placeholder at which nothing is exported here.
        return QDBusObjectPath(FItem->FMenuExporter != nullptr ? MenuPath
                                                               : QStringLiteral("/NO_DBUSMENU"));
    }

public Q_SLOTS:
    // Each handler runs once the call has been answered, so that a host never waits for a menu.
    void Activate(int X, int Y) { Later(FItem->OnActivate, X, Y); }
    void ContextMenu(int X, int Y) { Later(FItem->OnContextMenu, X, Y); }
    // This call and Scroll are accepted and dropped, so a host gets a normal reply instead of an
    // unknown-method error.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

Q_SIGNALS:
    // ExportAdaptors makes these go out on the bus when emitted. Apart from NewStatus they carry
    // no value: the host has to read the property again.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& Status);

private:
    // The queued lambda holds its own copy of the handler, so assigning a new one does not alter a
    // call already queued. FItem is the context object: if the item is deleted first, Qt drops the
    // call.
    void Later(const std::function<void(int, int)>& Handler, int X, int Y)
    {
        if (Handler)
            QMetaObject::invokeMethod(
                FItem, [Handler, X, Y] { Handler(X, Y); }, Qt::QueuedConnection);
    }

    TStatusNotifierItem* FItem;
};

bool TStatusNotifierItem::WatchForWatcher(QObject* Parent,
                                          std::function<void(bool Present)> OnChange)
{
    QDBusConnection Bus = QDBusConnection::sessionBus();
    // Returns before anything is connected, so without a bus OnChange never runs.
    if (!Bus.isConnected())
        return false;
    auto* Watcher = new QDBusServiceWatcher(WatcherService, Bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, Parent);
    QObject::connect(Watcher, &QDBusServiceWatcher::serviceOwnerChanged, Parent,
                     [OnChange](const QString&, const QString&, const QString& NewOwner) {
                         // An empty new owner means the name was given up. A direct handover
                         // between two watchers reports true once, with no false before it.
                         OnChange(!NewOwner.isEmpty());
                     });
    // Asked after the signal is connected, so a watcher that starts in between is not missed. This
    // call waits for the bus daemon, and a failed query counts as false.
    return Bus.interface()->isServiceRegistered(WatcherService).value();
}

TStatusNotifierItem::TStatusNotifierItem(QMenu* Menu, QObject* Parent)
    : QObject(Parent), FAdaptor(new TStatusNotifierItemAdaptor(this))
{
    // Must come before the object is exported, since a host may then read properties of these
    // types.
    RegisterTypes();
    // Counts up and never down, so an item made again gets a fresh name: process 1234 uses the
    // endings 1234-1, then 1234-2.
    static int Items = 0;
    FServiceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(++Items);
    QDBusConnection Bus = QDBusConnection::sessionBus();
    // Item and menu are exported before the name is taken, so whoever reacts to the name finds
    // both in place.
    Bus.registerObject(ItemPath, this, QDBusConnection::ExportAdaptors);
    if (Menu != nullptr)
        FMenuExporter = new DBusMenuExporter(MenuPath, Menu, Bus);
    Bus.registerService(FServiceName);
    // Subscribed before Register asks, so a host that appears just after a negative answer is
    // still heard.
    Bus.connect(WatcherService, WatcherPath, WatcherService,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(HostRegistered()));
    Register();
}

TStatusNotifierItem::~TStatusNotifierItem()
{
    QDBusConnection Bus = QDBusConnection::sessionBus();
    Bus.disconnect(WatcherService, WatcherPath, WatcherService,
                   QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(HostRegistered()));
    // The name is given up first, while menu and item are still exported: the reverse of the
    // constructor's order.
    Bus.unregisterService(FServiceName);
    delete FMenuExporter;
    Bus.unregisterObject(ItemPath);
}

void TStatusNotifierItem::Register()
{
    // Nothing here is waited for: a watcher that is slow to answer holds nothing up.
    QDBusMessage Get = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // The first argument is an interface name; the watcher's interface and its service share the
    // same string.
    Get << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // The pending call is a child of the item, so an answer that comes after the item's end calls
    // nothing.
    auto* Reply = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(Get), this);
    connect(Reply, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* Call) {
        const QDBusPendingReply<QDBusVariant> Answer = *Call;
        // Deletion is deferred because this object is still emitting the signal being handled.
        Call->deleteLater();
        // A watcher that cannot say is taken at its word that it shows items.
        RegisterWhenHosted(Answer.isError() || Answer.value().variant().toBool());
    });
}

void TStatusNotifierItem::RegisterWhenHosted(bool Hosted)
{
    // Set on both paths: true lets HostRegistered act later, false keeps further hosts from
    // causing another registration.
    FWaitingForHost = !Hosted;
    if (!Hosted)
        return;
    QDBusMessage Call = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, WatcherService, QStringLiteral("RegisterStatusNotifierItem"));
    Call << FServiceName;
    QDBusConnection::sessionBus().asyncCall(Call);
}

void TStatusNotifierItem::HostRegistered()
{
    // Without an earlier negative answer the signal is ignored; the item is then registered
    // already or its question is still open.
    if (FWaitingForHost)
        RegisterWhenHosted(true);
}

void TStatusNotifierItem::SetPictures(const QList<QImage>& Pictures)
{
    FPictures = Pictures;
    Q_EMIT FAdaptor->NewIcon();
}

void TStatusNotifierItem::SetToolTip(const QString& Text)
{
    // Nothing is compared, so the signal goes out even when the text is the same as before.
    FToolTip = Text;
    Q_EMIT FAdaptor->NewToolTip();
}

#include "status_notifier_item.moc"
