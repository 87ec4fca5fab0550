#include "layeredui/TranslucentProgressBar.h"

#include <QAccessible>
#include <QPainter>

CTranslucentProgressBar::CTranslucentProgressBar(int controlId, QWidget* parent)
    : CTranslucentWnd(controlId, parent)
{
    m_images.resize(ImageSlots);
    m_pTextFont = QFont(QStringLiteral("Arial"));
    m_pTextFont.setPixelSize(16);
}

void CTranslucentProgressBar::SetPos(int position)
{
    if (position < m_rangeLow || position > m_rangeHigh)
        return;
    m_position.store(position, std::memory_order_relaxed);
}

QRectF CTranslucentProgressBar::FillRect() const
{
    const QRect bar = FrameRect();
    // The position is not reduced by the low end: with 0..100 it is percent.
    const double fraction = double(Pos()) / double(m_rangeHigh - m_rangeLow);
    return QRectF(bar.left() + 2, bar.top() + 2, bar.width() * fraction, bar.height() - 2);
}

void CTranslucentProgressBar::Draw(QPainter& painter)
{
    const int position = Pos();
    if (position != m_reportedPosition) {
        m_reportedPosition = position;
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent changed(this, position);
            QAccessible::updateAccessibility(&changed);
        }
    }
    const QRect bar = FrameRect();
    // Neither picture is scaled: a larger track is cropped to the bar, and the
    // fill shows its left part only. Where the source reaches past the picture
    // nothing is drawn.
    // Sources are measured in the pictures' own pixels: a 2x picture gives
    // twice as many for the same part.
    auto source = [](const QImage* image, QSizeF size) {
        const qreal ratio = image ? image->devicePixelRatio() : 1.0;
        return QRectF(QPointF(0, 0), size * ratio);
    };
    const QImage* track = ImageAt(ImageTrack);
    DrawImageGuarded(painter, QRectF(bar), track, source(track, bar.size()));
    const QRectF fill = FillRect();
    const QImage* fillImage = ImageAt(ImageFill);
    DrawImageGuarded(painter, fill, fillImage, source(fillImage, fill.size()));

    const QString text = Text();
    if (text.isEmpty())
        return;
    painter.save();
    painter.setFont(m_pTextFont);
    painter.setPen(m_textBrush);
    painter.drawText(QRectF(bar), static_cast<int>(m_textFormat), text);
    painter.restore();
}
