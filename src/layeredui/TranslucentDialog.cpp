#include "layeredui/TranslucentDialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <QtMath>

#include "layeredui/LoadPngImage.h"
#include "layeredui/TranslucentWnd.h"

CTranslucentDialog::CTranslucentDialog(unsigned backgroundId, QWidget* parent)
    : QDialog(parent), m_pBackground(LoadPngImage(backgroundId))
{
    PrepareBackground();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    m_renderTimer.setInterval(100);
    connect(&m_renderTimer, &QTimer::timeout, this, &CTranslucentDialog::RenderFrame);
}

CTranslucentDialog::~CTranslucentDialog()
{
    m_renderTimer.stop();
    delete m_pCompanion.data();
    // The widgets belong to the derived dialog; members of it are already
    // destroyed here, so they must not be touched.
    m_widgets.clear();
}

void CTranslucentDialog::AddWidget(CTranslucentWnd* widget)
{
    if (!widget)
        return;
    widget->SetListener(this);
    m_widgets.push_back(widget);
    connect(widget, &CTranslucentWnd::Clicked, this, &CTranslucentDialog::HandleWidgetClicked,
            Qt::UniqueConnection);
    // A widget destroyed before the dialog leaves the drawing order instead of
    // leaving a dangling entry behind.
    connect(widget, &QObject::destroyed, this, [this, widget] {
        std::erase(m_widgets, widget);
    });
}

CTranslucentWnd* CTranslucentDialog::FindWidget(int controlId) const
{
    for (CTranslucentWnd* widget : m_widgets) {
        if (widget->ControlId() == controlId)
            return widget;
    }
    return nullptr;
}

void CTranslucentDialog::HandleWidgetClicked(int controlId)
{
    emit Command(controlId);
    OnCommand(controlId);
}

void CTranslucentDialog::OnCommand(int) {}

void CTranslucentDialog::OnWidgetChanged(CTranslucentWnd*)
{
    // The whole frame is recomposed whatever changed.
    if (!m_bHoldRender)
        RenderFrame();
}

void CTranslucentDialog::SetBackground(std::unique_ptr<QImage> background)
{
    m_pBackground = std::move(background);
    PrepareBackground();
    if (m_bInitialised && m_pBackground)
        setFixedSize(BackgroundSize());
}

void CTranslucentDialog::PrepareBackground()
{
    // Drawn every frame: keep it in the frame's own pixel format so drawing is
    // a straight blend with no conversion.
    if (m_pBackground && !m_pBackground->isNull()
        && m_pBackground->format() != QImage::Format_ARGB32_Premultiplied)
        m_pBackground->convertTo(QImage::Format_ARGB32_Premultiplied);
}

QSize CTranslucentDialog::BackgroundSize() const
{
    if (!m_pBackground || m_pBackground->isNull())
        return QSize(0, 0);
    return LogicalSize(*m_pBackground);
}

QImage CTranslucentDialog::ComposeFrame(qreal pixelRatio) const
{
    const QSize size = BackgroundSize();
    if (size.isEmpty())
        return QImage();
    if (pixelRatio <= 0)
        pixelRatio = devicePixelRatioF();
    QImage frame(QSizeF(QSizeF(size) * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (frame.isNull())
        return QImage();
    frame.setDevicePixelRatio(pixelRatio);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    // Pictures meet the frame pixel for pixel at 1x and 2x; only a fractional
    // ratio (150 %) scales them, and then smoothly.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, pixelRatio != std::round(pixelRatio));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    DrawImageGuarded(painter, QRectF(QPointF(0, 0), QSizeF(size)), m_pBackground.get());
    for (CTranslucentWnd* widget : m_widgets) {
        if (!widget->IsWidgetVisible())
            continue;
        try {
            widget->Draw(painter);
        } catch (...) {
            // A widget never stops the frame.
        }
    }
    painter.end();
    return frame;
}

void CTranslucentDialog::RenderFrame()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &CTranslucentDialog::RenderFrame, Qt::QueuedConnection);
        return;
    }
    // A widget's Draw could, in principle, report a change; that must not
    // start a second frame inside this one.
    if (m_bRendering)
        return;
    m_bRendering = true;
    QImage frame = ComposeFrame();
    m_bRendering = false;
    if (frame.isNull())
        return;
    m_frame = std::move(frame);
    ++m_frameCount;
    UpdateInputMask();
    update();
}

void CTranslucentDialog::UpdateInputMask()
{
    // Input shape = window pixels (device independent) any of whose frame
    // pixels has alpha, packed one bit a pixel. Rebuilt only when it changes,
    // which is rare: widgets mostly change inside opaque parts of the
    // background.
    const qreal ratio = m_frame.devicePixelRatio();
    const int w = qCeil(m_frame.width() / ratio);
    const int h = qCeil(m_frame.height() / ratio);
    const int stride = (w + 7) / 8;
    QByteArray bits(qsizetype(stride) * h, '\0');
    for (int fy = 0; fy < m_frame.height(); ++fy) {
        const auto* src = reinterpret_cast<const QRgb*>(m_frame.constScanLine(fy));
        const int y = qMin(h - 1, int(fy / ratio));
        auto* dst = reinterpret_cast<uchar*>(bits.data()) + qsizetype(y) * stride;
        for (int fx = 0; fx < m_frame.width(); ++fx) {
            if (qAlpha(src[fx]) != 0) {
                const int x = qMin(w - 1, int(fx / ratio));
                dst[x >> 3] |= uchar(0x80 >> (x & 7));
            }
        }
    }
    if (bits == m_inputShape && !m_inputShape.isEmpty())
        return;
    m_inputShape = bits;
    QImage shape(w, h, QImage::Format_Mono);
    shape.setColor(0, qRgb(255, 255, 255));
    shape.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < h; ++y)
        memcpy(shape.scanLine(y), bits.constData() + qsizetype(y) * stride, size_t(stride));
    setMask(QRegion(QBitmap::fromImage(shape, Qt::MonoOnly)));
}

void CTranslucentDialog::InitDialog()
{
    if (m_bInitialised)
        return;
    m_bInitialised = true;
    OnCreate();
    OnInitDialog();
}

void CTranslucentDialog::setVisible(bool visible)
{
    if (visible && !m_bInitialised)
        InitDialog();
    QDialog::setVisible(visible);
}

void CTranslucentDialog::OnCreate()
{
    const QSize size = BackgroundSize();
    QPoint position = pos();
    if (m_bCenterOnCreate) {
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            // Integer division truncates toward zero, as the centring rule wants.
            position = QPoint(area.left() + (area.width() - size.width()) / 2,
                              area.top() + (area.height() - size.height()) / 2);
        }
    }
    m_pCompanion = CreateCompanionDialog();
    PlaceCompanion();
    if (m_pCompanion)
        m_pCompanion->show();
    setFixedSize(size);
    move(position);
}

void CTranslucentDialog::OnInitDialog()
{
    InitWidgets();
    RenderFrame();
    m_renderTimer.start();
}

void CTranslucentDialog::PlaceCompanion()
{
    if (!m_pCompanion)
        return;
    // A child of ours, drawn in our surface: it moves, hides and minimises
    // with the window by itself.
    if (m_pCompanion->parentWidget() != this || m_pCompanion->isWindow())
        m_pCompanion->setParent(this, Qt::Widget);
    m_pCompanion->move(m_companionOffset);
}

void CTranslucentDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, m_frame);
}

void CTranslucentDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_bDragMove) {
        QDialog::mousePressEvent(event);
        return;
    }
    event->accept();
    // Once per press: the window system's move loop takes the pointer from
    // here on and ends it on the release. Where it offers none, the window
    // follows the pointer itself while the button stays down.
    QWindow* window = windowHandle();
    if (window && window->startSystemMove())
        return;
    m_bDragging = true;
    m_dragGrip = event->globalPosition().toPoint() - pos();
    // Moves without a button must reach us too: they end the drag.
    setMouseTracking(true);
}

void CTranslucentDialog::EndDragByHand()
{
    m_bDragging = false;
    setMouseTracking(false);
}

void CTranslucentDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bDragging) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    // A release that never reached us (taken by another window, or lost
    // with a grab) must not leave the window stuck to the pointer: a move
    // without the button ends the drag.
    if (!(event->buttons() & Qt::LeftButton)) {
        EndDragByHand();
        return;
    }
    move(event->globalPosition().toPoint() - m_dragGrip);
    event->accept();
}

void CTranslucentDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_bDragging && event->button() == Qt::LeftButton) {
        EndDragByHand();
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

void CTranslucentDialog::changeEvent(QEvent* event)
{
    // Another window taking the pointer and keyboard ends a drag by hand as
    // a release would.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && m_bDragging)
        EndDragByHand();
    QDialog::changeEvent(event);
}
