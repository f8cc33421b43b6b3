/*
 * Turns lists of resource paths into pictures of one size. SetPictures reads the headers and
 * orders each picture's files by area; Picture relies on that order to choose one file, decodes it
 * and scales it if needed. GetIcon keeps the result in FIcons and hands it to a TIcon together
 * with a function that decodes the remaining files. FIcons is keyed by index alone, so the setters
 * for the size and the pictures empty it.
 */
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
    // Entries that are not strings were skipped above, so a shorter Paths reveals them: two paths
    // and a number give 2 against 3. Refusing an empty list lets Picture call Files.last().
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
    QList<QList<TPictureFile>> Pictures;
    for (int Index = 0; Index < Value.size(); ++Index) {
        QList<TPictureFile> Files;
        for (const QString& Path : PictureFiles(Value.at(Index), Index)) {
            const TPictureFile File(Path);
            if (File.Size().isEmpty())
                throw EInvalidGraphic(
                    QStringLiteral("the picture \"%1\" cannot be loaded").arg(Path).toStdString());
            Files << File;
        }
        const auto Area = [](const TPictureFile& File) {
            return File.Size().width() * File.Size().height();
        };
        std::stable_sort(
            Files.begin(), Files.end(),
            [&](const TPictureFile& A, const TPictureFile& B) { return Area(A) < Area(B); });
        Pictures << Files;
    }
    // Assigned only after every file has passed, so an exception above leaves the old pictures and
    // their cached icons in place.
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
    const QList<TPictureFile>& Files = FPictures.at(Index);
    // Used when no file covers both dimensions. For a 32 by 32 list with squares of 16, 48 and 64,
    // the loop passes 16 and stops at 48.
    const TPictureFile* Chosen = &Files.last();
    for (const TPictureFile& File : Files)
        if (File.Size().width() >= FWidth && File.Size().height() >= FHeight) {
            Chosen = &File;
            break;
        }
    const QImage Best = Chosen->Decode();
    if (Best.width() == FWidth && Best.height() == FHeight)
        return Best;
    // Proportions are not kept: a 64 by 32 file fills a 16 by 16 list squeezed.
    return Best.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void TImageList::GetIcon(int Index, TIcon* Image) const
{
    auto Icon = FIcons.find(Index);
    // Picture checks the index and may raise before anything is cached, so FPictures.at below is
    // in range.
    if (Icon == FIcons.end())
        Icon = FIcons.insert(Index, QPixmap::fromImage(Picture(Index)));
    // The other files are decoded only for a tray that asks for them.
    QList<TPictureFile> Others;
    for (const TPictureFile& File : FPictures.at(Index))
        if (File.Size() != Icon->size())
            Others << File;
    // Others is captured by copy, so the function does not depend on the list when it runs later.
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
