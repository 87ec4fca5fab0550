#include "layeredui/LoadPngImage.h"

#include <atomic>
#include <mutex>
#include <new>

#include <QFile>
#include <QGuiApplication>
#include <QThread>
#include <QImageReader>

// The artwork lives in a static library; referencing its initialiser keeps the
// linker from dropping it and registers it before the first lookup.
static void RegisterArtwork()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(artwork); });
}

QString PngResourcePath(unsigned resourceId)
{
    return QStringLiteral(":/png/%1.png").arg(resourceId);
}

qreal SkinPixelRatio()
{
    static std::atomic<double> known{0};
    const QGuiApplication* app = qGuiApp;
    if (app && QThread::currentThread() == app->thread())
        known.store(app->devicePixelRatio());
    const double ratio = known.load();
    return ratio > 0 ? ratio : 1.0;
}

QSize LogicalSize(const QImage& image)
{
    return image.deviceIndependentSize().toSize();
}

std::unique_ptr<QImage> LoadPngImage(unsigned resourceId, qreal pixelRatio)
{
    RegisterArtwork();
    std::unique_ptr<QImage> image(new (std::nothrow) QImage());
    if (!image)
        return nullptr;
    if (pixelRatio <= 0)
        pixelRatio = SkinPixelRatio();
    QFile file(PngResourcePath(resourceId));
    qreal fileRatio = 1;
    if (pixelRatio > 1) {
        QFile dense(QStringLiteral(":/png/%1@2x.png").arg(resourceId));
        if (dense.exists()) {
            file.setFileName(dense.fileName());
            fileRatio = 2;
        }
    }
    if (!file.open(QIODevice::ReadOnly))
        return image;
    // Decode from a private copy of the bytes; a failed decode leaves the
    // image empty rather than raising anything.
    const QByteArray bytes = file.readAll();
    if (!image->loadFromData(bytes, "PNG")) {
        *image = QImage();
        return image;
    }
    // Pictures with alpha are drawn into premultiplied frames; decoding them
    // straight into that form spares a conversion at every draw.
    if (image->hasAlphaChannel())
        image->convertTo(QImage::Format_ARGB32_Premultiplied);
    image->setDevicePixelRatio(fileRatio);
    return image;
}

QIcon LoadIconResource(unsigned resourceId)
{
    RegisterArtwork();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path = QStringLiteral(":/icon/%1-%2.png").arg(resourceId).arg(size);
        if (QFile::exists(path))
            icon.addFile(path, QSize(size, size));
    }
    return icon;
}
