#include "platform/image_list.h"

#include "platform/icon.h"
#include "platform/pictures.h"

#include <QPixmap>
#include <algorithm>

TAVERLIN_REGISTER_CLASS(TImageList)

namespace
{

// The files of one picture: an array of paths, or one path.
QStringList PictureFiles(const QVariant& Entry, int Index)
{
    QVariantList Files = Entry.userType() == QMetaType::QString ? QVariantList{Entry}
                         : Entry.canConvert<QVariantList>()     ? Entry.toList()
                                                                : QVariantList();
    QStringList Paths;
    for (const QVariant& File : Files)
        if (File.userType() == QMetaType::QString)
            Paths << File.toString();
    if (Paths.isEmpty() || Paths.size() != Files.size())
        throw EInvalidGraphic(
            QStringLiteral("Picture %1 of the image list is neither a resource path nor an array "
                           "of resource paths")
                .arg(Index)
                .toStdString());
    return Paths;
}

} // namespace

TImageList::TImageList(TComponent* AOwner) : TComponent(AOwner) {}

void TImageList::SetWidth(int Value)
{
    if (Value < 1)
        throw Exception(
            QStringLiteral("Image list width %1 is not a size").arg(Value).toStdString());
    FWidth = Value;
    FIcons.clear();
}

void TImageList::SetHeight(int Value)
{
    if (Value < 1)
        throw Exception(
            QStringLiteral("Image list height %1 is not a size").arg(Value).toStdString());
    FHeight = Value;
    FIcons.clear();
}

void TImageList::SetPictures(const QVariantList& Value)
{
    QList<QList<TSizedFile>> Pictures;
    for (int Index = 0; Index < Value.size(); ++Index) {
        QList<TSizedFile> Files;
        for (const QString& Path : PictureFiles(Value.at(Index), Index)) {
            TPictureFile File(Path);
            const QSize Size = File.Size();
            if (Size.isEmpty())
                throw EInvalidGraphic(
                    QStringLiteral("the picture \"%1\" cannot be loaded").arg(Path).toStdString());
            Files << TSizedFile{File, Size};
        }
        std::stable_sort(Files.begin(), Files.end(), [](const TSizedFile& A, const TSizedFile& B) {
            return A.Size.width() * A.Size.height() < B.Size.width() * B.Size.height();
        });
        Pictures << Files;
    }
    FPictures = Pictures;
    FSources = Value;
    FIcons.clear();
}

QImage TImageList::Picture(int Index) const
{
    if (Index < 0 || Index >= FPictures.size())
        throw Exception(QStringLiteral("Image list index %1 out of bounds (the list holds %2)")
                            .arg(Index)
                            .arg(FPictures.size())
                            .toStdString());
    // Smallest first: the first file that covers the list's size is the best one.
    const QList<TSizedFile>& Files = FPictures.at(Index);
    const TSizedFile* Chosen = &Files.last();
    for (const TSizedFile& File : Files)
        if (File.Size.width() >= FWidth && File.Size.height() >= FHeight) {
            Chosen = &File;
            break;
        }
    const QImage Best = Chosen->File.Decode();
    if (Best.width() == FWidth && Best.height() == FHeight)
        return Best;
    return Best.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void TImageList::GetIcon(int Index, TIcon* Image) const
{
    auto Icon = FIcons.find(Index);
    if (Icon == FIcons.end())
        Icon = FIcons.insert(Index, QPixmap::fromImage(Picture(Index)));
    // The other files are decoded only for a tray that asks for them.
    QList<TPictureFile> Others;
    for (const TSizedFile& Stored : FPictures.at(Index))
        if (Stored.Size != Icon->size())
            Others << Stored.File;
    Image->SetPicture(*Icon, [Others] {
        QList<QImage> Sizes;
        for (const TPictureFile& File : Others) {
            try {
                Sizes << File.Decode();
            } catch (const EInvalidGraphic&) {
                // A tray that gets fewer sizes scales one of the others.
            }
        }
        return Sizes;
    });
}
